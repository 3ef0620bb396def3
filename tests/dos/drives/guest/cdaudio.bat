imgmount d c:\audiocd.cue -t iso > MOUNT.TXT
cdaudchk
