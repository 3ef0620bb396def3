@echo off
md sub
echo x > sub\nul
echo y > sub\con.dat
echo z > sub\nul.txt
copy c:\devices.bat sub\nul
if exist nul echo root>> c:\%1
if exist sub\nul echo sub>> c:\%1
if exist sub\nul.ext echo ext>> c:\%1
if exist none\nul echo none>> c:\%1
if exist devices.bat\nul echo file>> c:\%1
