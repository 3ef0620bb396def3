@echo off
echo %2 %1 %3.> out.txt
echo %10>> out.txt
echo 100%%>> out.txt
echo %%1>> out.txt
echo %PATH%>> out.txt
echo %FOO%x>> out.txt
echo 50%>> out.txt
goto END
echo skipped>> out.txt
:End
goto ind
echo skipped2>> out.txt
   :ind
shift
echo %0 %1>> out.txt
call sub.bat
echo after>> out.txt