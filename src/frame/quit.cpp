/*
 * Turns a quit request into an exception carrying its code.
 */
#include "frame/quit.h"

void TARVIK_RequestQuit(int code) { throw QuitRequestException{code}; }
