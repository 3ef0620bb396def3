@echo off
config -get sblaster irq > g.txt
echo %CONFIG%> c.txt
config -get sblaster > gs.txt
config -get nosuch irq >> gs.txt
config sblaster irq > none.txt
config > usage.txt
config sblaster irq 4
config -get sblaster irq > f1.txt
config sblaster irq=5
config -get sblaster irq >> f1.txt
config -set irq=3
config -get sblaster irq >> f1.txt
config irq 5
config -get sblaster irq >> f1.txt
config -writeconf out.conf
cycles > cy.txt
cycles=3000
cycles >> cy.txt
memstate s > ms1.txt
mem > m.txt
memstate > ms2.txt
memstate r > ms3.txt
loadfix -32 psp.com > lf32.txt
loadfix -64 psp.com > lf64.txt
loadfix > lfk.txt
mem > mk.txt
loadfix -d >> lfk.txt
loadfix -x >> lfk.txt
loadfix -d >> lfk.txt
loadfix -1024 psp.com > lfbig.txt
mem > mbig.txt
intro mount > i.txt
intro < empty.txt > all.txt
command /c intro > n.txt
