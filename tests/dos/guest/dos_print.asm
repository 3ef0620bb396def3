bits 16
org ORG
retf
