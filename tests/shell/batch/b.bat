echo in b>> out.txt
exit
