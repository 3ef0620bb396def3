copy a.txt e:\b.txt > nul
md e:\dir
copy mid.bin e:\dir > nul
copy big.bin e:\ > fail.txt
del e:\b.txt
