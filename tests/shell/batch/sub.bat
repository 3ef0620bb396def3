echo in sub>> out.txt
