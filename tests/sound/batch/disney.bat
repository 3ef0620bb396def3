mixer > M1.TXT
disney p
if errorlevel 255 echo FF> P1.TXT
config -writeconf t.conf
config speaker disney true
mixer > M2.TXT
disney p
if not errorlevel 1 echo 00> P2.TXT
