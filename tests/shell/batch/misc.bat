@echo off
command < empty.txt > nested.txt
config > cfg.txt
cat z:\config.com > s.bin
args a b > args1.bin
args xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx> args2.bin
command /c echo x > nob.txt
foo
set PATH=C:\DOS;;Z:\
bar > bar.bin
execcmd > ec.bin
