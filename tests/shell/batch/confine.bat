@echo off
config -writeconf ../x.conf > e1.txt
config -writeconf %1/x.conf > e2.txt
config -wc sub/x.conf > e3.txt
config -wc .hidden > e4.txt
config -wl ../work > e5.txt
config -wc out.conf > ok.txt
config -wc %2/abs.conf >> ok.txt
