@echo off
dir set\big.bin > d:\dir1.txt
dir /w set\*.dat > d:\dirw.txt
dir x > d:\dirx.txt
dir /x > d:\dirsw.txt
dir sub > d:\dirsub.txt
dir set > d:\dirset.txt
dir /ad > d:\dirad.txt
dir many > d:\dirmany.txt
dir /p many < k.key > d:\dirp.txt
set dircmd=/w
dir set\big.bin > d:\dircmd.txt
set dircmd=
copy a.txt a.txt > d:\self.txt
copy a.txt . >> d:\self.txt
copy *.txt d:\all.txt > nul
copy set\*.* d:\ > d:\copyset.txt
md d:\new
copy set\b.dat d:\new > d:\copyone.txt
type raw.txt a.txt nope > d:\type.txt
ren d:\new\b.dat c.dat
cd sub
cd > d:\cd.txt
cd..
cd >> d:\cd.txt
cd d: >> d:\cd.txt
if errorlevel 1 set x=1
ver set 6 22
ver > d:\ver.txt
choice /c:abc Pick < k.key > d:\choice.txt
if errorlevel 2 set y=a=b
if exist a.txt set z=1
if a=b echo x > d:\iferr.txt
set > d:\set.txt
path > d:\path.txt
help > d:\help.txt
subst e: set > nul
type e:\a.txt > d:\subst.txt
subst e: /d >> d:\subst.txt
command < d:\keys.bin > d:\edit.txt
