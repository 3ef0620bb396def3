; Smallest DOS program: proves the guest programs are assembled during the build.
%include "guest.inc"
	org 0x100
start:
	dos_exit 0
