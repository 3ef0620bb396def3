/* The decimal and ASCII adjusts exist only in 32-bit mode: this 32-bit host program runs each
 * of them natively over every AL (with several AH values and every CF/AF combination) and
 * prints one line per case: name, AX in, flags in, AX out, flags out (hex). */
#include <stdio.h>

/* Prints a reference table of processor results, one line per instruction and input. Each wrapper
   loads the flags from the caller's word, executes one instruction on EAX and saves the flags
   straight away, before other code can alter them; results return through the same two pointers.
   main builds the inputs and masks the flags for printing. The push and pop forms used here
   assemble only for a 32-bit target. */
#define RUN(insn)                                                                     \
	static void run_##insn(unsigned *ax, unsigned *flags) {                           \
		unsigned a = *ax, f = *flags;                                                 \
		__asm__ volatile("pushl %1\n\tpopfl\n\t" #insn "\n\tpushfl\n\tpopl %1"        \
		                 : "+a"(a), "+r"(f) : : "cc", "memory");                      \
		*ax = a & 0xFFFF;                                                             \
		*flags = f;                                                                   \
	}
RUN(daa)
RUN(das)
RUN(aaa)
RUN(aas)

static void run_aam(unsigned *ax, unsigned *flags, unsigned base) {
	unsigned a = *ax, f = *flags;
	/* The base is an immediate byte inside the instruction, so it cannot come from a variable and
	   each base needs its own statement. Any base other than 10 or 16 runs as 7. */
	switch (base) {
	case 10: __asm__ volatile("pushl %1\n\tpopfl\n\taam $10\n\tpushfl\n\tpopl %1" : "+a"(a), "+r"(f) : : "cc"); break;
	case 16: __asm__ volatile("pushl %1\n\tpopfl\n\taam $16\n\tpushfl\n\tpopl %1" : "+a"(a), "+r"(f) : : "cc"); break;
	default: __asm__ volatile("pushl %1\n\tpopfl\n\taam $7\n\tpushfl\n\tpopl %1" : "+a"(a), "+r"(f) : : "cc"); break;
	}
	*ax = a & 0xFFFF;
	*flags = f;
}
static void run_aad(unsigned *ax, unsigned *flags, unsigned base) {
	unsigned a = *ax, f = *flags;
	switch (base) {
	case 10: __asm__ volatile("pushl %1\n\tpopfl\n\taad $10\n\tpushfl\n\tpopl %1" : "+a"(a), "+r"(f) : : "cc"); break;
	case 16: __asm__ volatile("pushl %1\n\tpopfl\n\taad $16\n\tpushfl\n\tpopl %1" : "+a"(a), "+r"(f) : : "cc"); break;
	default: __asm__ volatile("pushl %1\n\tpopfl\n\taad $7\n\tpushfl\n\tpopl %1" : "+a"(a), "+r"(f) : : "cc"); break;
	}
	*ax = a & 0xFFFF;
	*flags = f;
}

int main(void) {
	static const unsigned ahs[] = {0x00, 0x01, 0x09, 0x7F, 0xFF};
	static const unsigned bases[] = {10, 16, 7};
	for (unsigned h = 0; h < sizeof ahs / sizeof ahs[0]; h++)
		for (unsigned al = 0; al < 256; al++)
			for (unsigned fl = 0; fl < 4; fl++) {
				const unsigned ax = (ahs[h] << 8) | al;
				/* Bits 0 and 1 of fl choose CF (0x01) and AF (0x10), so fl = 3 gives 0x213. */
				const unsigned fin = 0x202 | ((fl & 1) ? 0x01 : 0) | ((fl & 2) ? 0x10 : 0);
				void (*fns[4])(unsigned *, unsigned *) = {run_daa, run_das, run_aaa, run_aas};
				const char *names[4] = {"daa", "das", "aaa", "aas"};
				for (int i = 0; i < 4; i++) {
					unsigned a = ax, f = fin;
					fns[i](&a, &f);
					/* The mask 0x8D5 keeps CF, PF, AF, ZF, SF and OF. */
					printf("%s %x %x %x %x\n", names[i], ax, fin, a, f & 0x8D5);
				}
				for (unsigned b = 0; b < 3; b++) {
					unsigned a = ax, f = fin;
					run_aam(&a, &f, bases[b]);
					printf("aam%u %x %x %x %x\n", bases[b], ax, fin, a, f & 0x8D5);
					/* The previous wrapper overwrote both words, so the inputs are restored. */
					a = ax;
					f = fin;
					run_aad(&a, &f, bases[b]);
					printf("aad%u %x %x %x %x\n", bases[b], ax, fin, a, f & 0x8D5);
				}
			}
	return 0;
}
