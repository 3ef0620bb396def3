echo hi>app.txt
echo more >> app.txt
echo hi > trunc.txt
echo "a > b"
echo x >con:
cat < in.txt > in2.txt
echo p | echo q | echo r
command /c t2.bat > log.txt
attr app.txt > attr.txt
