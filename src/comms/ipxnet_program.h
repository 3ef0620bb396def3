// IPXNET.COM: starts and stops the tunnelling server, connects and disconnects the tunnel
// client, shows their state and pings the other machines. On drive Z: while the IPX driver
// is active.
#pragma once

void IPXNET_Register();
void IPXNET_Remove();
