@echo off
echo one > other.txt
echo two
