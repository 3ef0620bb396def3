// Only the kernel's terminal header here: its struct termios2 clashes with the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

int HOSTSERIAL_SetCustomBaud(int fd, unsigned baud)
{
	struct termios2 settings;
	if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
	settings.c_cflag &= ~CBAUD;
	settings.c_cflag |= BOTHER;
	settings.c_cflag &= ~(CBAUD << IBSHIFT);
	settings.c_cflag |= BOTHER << IBSHIFT;
	settings.c_ispeed = baud;
	settings.c_ospeed = baud;
	return ioctl(fd, TCSETS2, &settings);
}
