@echo off
b.bat
echo never>> out.txt
