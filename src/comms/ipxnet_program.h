// IPXNET.COM: starts and stops the tunnelling server, connects and disconnects the tunnel
// client, shows their state and pings the other machines. On drive Z: while the IPX driver
// is active.
#pragma once

#include <string>

void IPXNET_Register();
void IPXNET_Remove();

// A port word as IPXNET reads it: leading digits after optional blanks and sign, none giving
// 0; large values saturate so that they stay out of range instead of wrapping.
int IPXNET_ParsePort(const std::string& word);
