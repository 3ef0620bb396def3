echo bat > bat.txt
