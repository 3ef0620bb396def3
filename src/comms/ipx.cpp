/*
 * Serves guest calls on sockets and ECBs and moves packets between guest memory and the tunnel. A
 * send is gathered into one shared buffer, then transmitted or delivered locally, and has its
 * completion code before the call returns; a listen waits in a list until IPX_DeliverPacket fills
 * it. Completed ECBs with an event routine move to a second list and raise an interrupt, whose
 * handler calls the routines in order. ECB fields stay in guest memory and are read there when
 * needed. Lists and sockets live in one state object, reset when the module starts and ends.
 */
#include "comms/ipx.h"

#include <SDL.h>
#include <SDL_net.h>
#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "comms/ipx_datagram.h"
#include "comms/ipx_server.h"
#include "comms/ipx_tunnel.h"
#include "comms/ipxnet_program.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "dos/dos_multiplex.h"
#include "dos/dos_tables.h"
#include "frame/config.h"
#include "frame/module.h"
#include "frame/startup_flags.h"
#include "frame/support.h"
#include "platform/callback.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic.h"

uint8_t IPX_LocalNetwork[4] = {0, 0, 0, 1};
uint8_t IPX_LocalNode[6] = {};

namespace {

constexpr uint32_t kMaxSockets = 150;
constexpr uint32_t kIrqLine = 11;
// IRQ 11 is input 3 of the second interrupt controller, whose vectors start at 70h, hence 73h. The
// mask bit 08h and the end-of-interrupt values below depend on the same input, so they must change
// together.
constexpr uint8_t kIrqVector = 0x73;
constexpr uint32_t kStubBytes = 32;

// Guest ECB fields.
constexpr uint16_t ECB_Esr = 4, ECB_InUse = 8, ECB_Completion = 9, ECB_Socket = 10, ECB_Immediate = 28,
                   ECB_FragmentCount = 34, ECB_Fragments = 36;
constexpr uint8_t USE_Done = 0x00, USE_Listening = 0xFE, USE_Sending = 0xFF;
constexpr uint8_t CC_Success = 0x00, CC_Cancelled = 0xFC, CC_Malformed = 0xFD, CC_Undeliverable = 0xFE,
                  CC_Failure = 0xFF;

// Guest memory at segment:offset, the offset wrapping at 64 KiB.
uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 4) + offset; }
uint8_t GuestByte(uint16_t segment, uint16_t offset) { return uint8_t(MEM_ReadByte(Linear(segment, offset))); }
void SetGuestByte(uint16_t segment, uint16_t offset, uint8_t value) { MEM_WriteByte(Linear(segment, offset), value); }
uint16_t GuestWord(uint16_t segment, uint16_t offset)
{
	return uint16_t(GuestByte(segment, offset) | (GuestByte(segment, uint16_t(offset + 1)) << 8));
}

// Copies with the offset wrap: at most two runs of host memory copies.
void CopyFromGuest(uint8_t* out, uint16_t segment, uint16_t offset, uint32_t count)
{
	// With offset FFF0h and count 20h, the first run takes 10h bytes up to the segment's end and
	// the second takes the other 10h from offset 0.
	const uint32_t first = std::min<uint32_t>(count, 0x10000 - offset);
	MEM_CopyToHost(Linear(segment, offset), out, first);
	if (first < count) MEM_CopyToHost(Linear(segment, 0), out + first, count - first);
}
void CopyToGuest(uint16_t segment, uint16_t offset, const uint8_t* in, uint32_t count)
{
	const uint32_t first = std::min<uint32_t>(count, 0x10000 - offset);
	MEM_CopyFromHost(Linear(segment, offset), in, first);
	if (first < count) MEM_CopyFromHost(Linear(segment, 0), in + first, count - first);
}

// Host record of one posted guest ECB.
struct IPX_Ecb {
	uint16_t offset = 0;
	uint16_t segment = 0;
	bool on_esr_list = false;
	IPX_Ecb* prev = nullptr;
	IPX_Ecb* next = nullptr;
	uint8_t in_use = 0;

	uint8_t Byte(uint16_t field) const { return GuestByte(segment, uint16_t(offset + field)); }
	uint16_t Word(uint16_t field) const { return GuestWord(segment, uint16_t(offset + field)); }
	void SetByte(uint16_t field, uint8_t value) const { SetGuestByte(segment, uint16_t(offset + field), value); }
	void SetInUse(uint8_t value)
	{
		in_use = value;
		SetByte(ECB_InUse, value);
	}
	void SetCompletion(uint8_t value) const { SetByte(ECB_Completion, value); }
	// The socket is stored high byte first, unlike the little-endian words that Word reads: bytes
	// 40 02 give 4002h.
	uint16_t Socket() const { return uint16_t((Byte(ECB_Socket) << 8) | Byte(ECB_Socket + 1)); }
	// A far pointer of 0000:0000 means that no routine is to be called.
	bool HasEsr() const { return Word(ECB_Esr) != 0 || Word(ECB_Esr + 2) != 0; }
};

struct EcbList {
	IPX_Ecb* head = nullptr;
	IPX_Ecb* tail = nullptr;

	void Append(IPX_Ecb* e)
	{
		e->prev = tail;
		e->next = nullptr;
		if (tail) tail->next = e;
		else head = e;
		tail = e;
	}
	// The record must be on this very list; removing it through the other one would damage that
	// list's head or tail.
	void Remove(IPX_Ecb* e)
	{
		if (e->prev) e->prev->next = e->next;
		else head = e->next;
		if (e->next) e->next->prev = e->prev;
		else tail = e->prev;
		e->prev = e->next = nullptr;
	}
};

struct DriverState {
	uint16_t sockets[kMaxSockets] = {};
	uint16_t socket_count = 0;
	EcbList ecbs;
	EcbList esrs;
	bool server_running = false;
	uint32_t entry_far = 0;
	// Bumped by every reset, so that an ESR loop notices a teardown that ran inside it.
	uint32_t generation = 0;
	// One buffer serves every send, so its contents last just until the next GatherPacket.
	uint8_t packet[IPX_MaxPacket];
};
DriverState state;
// Table memory is taken once per run; later modules reuse the block.
uint16_t esr_stub_segment = 0;
// One bit for each BX value, so an unknown function that a program polls is logged once.
// ResetDriver leaves it alone.
std::bitset<0x10000> reported_functions;

IPX_Ecb* NewEcb(uint16_t segment, uint16_t offset)
{
	auto* e = new IPX_Ecb;
	e->segment = segment;
	e->offset = offset;
	state.ecbs.Append(e);
	return e;
}

// The flag picks the list to unlink from, so it must change together with the move between lists,
// as CompleteEcb does.
void DestroyEcb(IPX_Ecb* e)
{
	(e->on_esr_list ? state.esrs : state.ecbs).Remove(e);
	delete e;
}

void FreeAllEcbs()
{
	while (state.ecbs.head)
		DestroyEcb(state.ecbs.head);
	while (state.esrs.head)
		DestroyEcb(state.esrs.head);
}

void ResetDriver()
{
	FreeAllEcbs();
	state.socket_count = 0;
	state.server_running = false;
	++state.generation;
	static const uint8_t network[4] = {0, 0, 0, 1};
	std::memcpy(IPX_LocalNetwork, network, 4);
	std::memset(IPX_LocalNode, 0, 6);
}

// The guest passes sockets in DX in network byte order: DX = 0240h stands for socket 4002h.
uint16_t Swap(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }

int SocketIndex(uint16_t socket)
{
	for (uint32_t i = 0; i < state.socket_count; ++i)
		if (state.sockets[i] == socket) return int(i);
	return -1;
}

// Call this last, after the in-use and completion bytes are written: without an event routine the
// record is deleted here, and with one it belongs to the interrupt handler from now on.
void CompleteEcb(IPX_Ecb* e)
{
	if (!e->HasEsr()) {
		DestroyEcb(e);
		return;
	}
	state.ecbs.Remove(e);
	e->on_esr_list = true;
	state.esrs.Append(e);
	PIC_RaiseIrq(kIrqLine);
}

// AL returns 00h on success, FEh when no entry is left and FFh when the socket is already open.
// The full table is tested first, so it gives FEh even for an open socket.
void OpenSocket()
{
	uint16_t socket = Swap(reg_dx);
	if (state.socket_count >= kMaxSockets) {
		reg_al = 0xFE;
		return;
	}
	// Socket 0 asks for a free number, and the search takes the lowest one unused from 4002h to
	// 7FFFh. With 4002h and 4003h open, the guest gets 4004h back in DX.
	if (socket == 0) {
		for (uint32_t s = 0x4002; s <= 0x7FFF && socket == 0; ++s)
			if (SocketIndex(uint16_t(s)) < 0) socket = uint16_t(s);
		if (socket == 0) {
			LOG_Message("IPX: Out of dynamic sockets");
			reg_al = 0xFE;
			return;
		}
	} else if (SocketIndex(socket) >= 0) {
		reg_al = 0xFF;
		return;
	}
	state.sockets[state.socket_count++] = socket;
	reg_al = 0x00;
	reg_dx = Swap(socket);
}

// Pending ECBs of the socket are cancelled without calling their event routines. Those already on
// the event list are left there and still get their call.
void CloseSocket(uint16_t socket)
{
	const int index = SocketIndex(socket);
	if (index < 0) return;
	for (uint32_t i = uint32_t(index) + 1; i < state.socket_count; ++i)
		state.sockets[i - 1] = state.sockets[i];
	--state.socket_count;
	IPX_Ecb* e = state.ecbs.head;
	while (e) {
		// The successor is fetched first because DestroyEcb frees the current record.
		IPX_Ecb* next = e->next;
		if (e->Socket() == socket) {
			e->SetCompletion(CC_Cancelled);
			e->SetInUse(USE_Done);
			DestroyEcb(e);
		}
		e = next;
	}
}

bool IsLocal(const uint8_t* packet)
{
	return std::memcmp(packet + IPXH_DestNetwork, IPX_LocalNetwork, 4) == 0 &&
	       std::memcmp(packet + IPXH_DestNode, IPX_LocalNode, 6) == 0;
}

void FinishSend(IPX_Ecb* e, uint8_t code)
{
	e->SetCompletion(code);
	CompleteEcb(e);
}

// Gathers the fragments into the packet buffer; the byte count, or 0 after completing the ECB
// with the code that refuses it.
uint32_t GatherPacket(IPX_Ecb* e)
{
	const uint16_t count = e->Word(ECB_FragmentCount);
	const uint16_t first = uint16_t(e->offset + ECB_Fragments);
	const uint16_t first_size = GuestWord(e->segment, uint16_t(first + 4));
	// The first fragment must hold the entire header, since the source address is written into it
	// next.
	if (count == 0 || first_size < IPX_HeaderSize) {
		FinishSend(e, CC_Malformed);
		return 0;
	}
	const uint16_t f_off = GuestWord(e->segment, first), f_seg = GuestWord(e->segment, uint16_t(first + 2));
	// The local address goes into the guest's own header before gathering, so both the guest and
	// the copied packet see it.
	CopyToGuest(f_seg, uint16_t(f_off + IPXH_SrcNetwork), IPX_LocalNetwork, 4);
	CopyToGuest(f_seg, uint16_t(f_off + IPXH_SrcNode), IPX_LocalNode, 6);
	uint32_t total = 0;
	for (uint32_t i = 0; i < count; ++i) {
		// A fragment descriptor takes six bytes: offset, segment and size, a word each. The third
		// one (i = 2) therefore starts 12 bytes after the first.
		const uint16_t d = uint16_t(first + 6 * i);
		const uint16_t off = GuestWord(e->segment, d), seg = GuestWord(e->segment, uint16_t(d + 2));
		const uint16_t size = GuestWord(e->segment, uint16_t(d + 4));
		// Checked before each copy, so the sum of the fragments can never run past the packet
		// buffer.
		if (total + size > IPX_MaxPacket) {
			LOG_Message("IPX: Packet size to be sent greater than %d bytes.", int(IPX_MaxPacket));
			FinishSend(e, CC_Undeliverable);
			return 0;
		}
		CopyFromGuest(state.packet + total, seg, off, size);
		total += size;
	}
	return total;
}

void SendPacket(IPX_Ecb* e)
{
	e->SetInUse(USE_Done);
	const uint32_t length = GatherPacket(e);
	if (length == 0) return;
	uint8_t* packet = state.packet;
	IPX_WriteBE16(packet + IPXH_Checksum, 0xFFFF);
	IPX_WriteBE16(packet + IPXH_Length, uint16_t(length));
	// Both sides keep the socket high byte first, so the two bytes are copied without swapping.
	packet[IPXH_SrcSocket] = e->Byte(ECB_Socket);
	packet[IPXH_SrcSocket + 1] = e->Byte(ECB_Socket + 1);
	bool broadcast = true;
	// Broadcast is judged by the ECB's immediate address, not by the destination node in the
	// packet header.
	for (uint16_t i = 0; i < 6; ++i)
		broadcast = broadcast && e->Byte(uint16_t(ECB_Immediate + i)) == 0xFF;
	// A packet addressed to this machine never reaches the tunnel, and the send succeeds even if
	// no ECB was listening for it.
	if (IsLocal(packet)) {
		IPX_DeliverPacket(packet, length);
		FinishSend(e, CC_Success);
		return;
	}
	if (!IPX_Transmit(packet, length)) {
		LOG_Message("IPX: Could not send packet: %s", IPX_HostError());
		FinishSend(e, CC_Failure);
		IPX_DisconnectFromServer(true);
		return;
	}
	// Local listeners are served before the send completes, so their event routines are queued
	// ahead of the sender's.
	if (broadcast) IPX_DeliverPacket(packet, length);
	FinishSend(e, CC_Success);
}

// Searches pending ECBs only. One whose event routine is running is not found, so when that
// routine posts the same ECB again, Listen makes a new record and the handler can delete the old
// one.
IPX_Ecb* FindListed(uint16_t segment, uint16_t offset)
{
	for (IPX_Ecb* e = state.ecbs.head; e; e = e->next)
		if (e->segment == segment && e->offset == offset) return e;
	return nullptr;
}

void Send(uint16_t segment, uint16_t offset)
{
	IPX_Ecb* e = NewEcb(segment, offset);
	// Without a connection the ECB is failed on the spot and its event routine is not called; AL =
	// FFh is the caller's notice.
	if (!IPX_ClientConnected()) {
		e->SetInUse(USE_Done);
		e->SetCompletion(CC_Undeliverable);
		DestroyEcb(e);
		reg_al = 0xFF;
		return;
	}
	e->SetInUse(USE_Sending);
	// AL = 0 says only that the send was accepted. Later failures, such as a bad fragment list,
	// show in the completion code.
	reg_al = 0x00;
	SendPacket(e);
}

void Listen(uint16_t segment, uint16_t offset)
{
	// A re-posted ECB keeps one record, moved to the end as if posted now.
	IPX_Ecb* e = FindListed(segment, offset);
	if (e) {
		state.ecbs.Remove(e);
		state.ecbs.Append(e);
	} else {
		e = NewEcb(segment, offset);
	}
	// The socket has to be open before listening. Otherwise the ECB fails at once, with no event
	// routine call.
	if (SocketIndex(e->Socket()) >= 0) {
		e->SetInUse(USE_Listening);
		reg_al = 0x00;
		return;
	}
	reg_al = 0xFF;
	e->SetInUse(USE_Done);
	e->SetCompletion(CC_Failure);
	DestroyEcb(e);
}

// AL is FFh when the ECB is not pending, which includes one already completed and waiting for its
// event routine.
void Cancel(uint16_t segment, uint16_t offset)
{
	IPX_Ecb* e = FindListed(segment, offset);
	if (!e) {
		reg_al = 0xFF;
		return;
	}
	e->SetInUse(USE_Done);
	e->SetCompletion(CC_Cancelled);
	DestroyEcb(e);
	reg_al = 0x00;
}

void IPX_ApiDispatch()
{
	const uint16_t es = uint16_t(SegValue(SEG_ES));
	switch (reg_bx) {
	case 0x0000: OpenSocket(); break;
	case 0x0001: CloseSocket(Swap(reg_dx)); break;
	// Copies the destination node, which follows the four network bytes at ES:SI, to ES:DI as the
	// address to send to directly, and reports a travel time of one tick in CX.
	case 0x0002:
		for (uint16_t i = 0; i < 6; ++i)
			SetGuestByte(es, uint16_t(reg_di + i), GuestByte(es, uint16_t(reg_si + 4 + i)));
		reg_cx = 1;
		reg_al = 0x00;
		break;
	case 0x0003: Send(es, reg_si); break;
	case 0x0004: Listen(es, reg_si); break;
	case 0x0006: Cancel(es, reg_si); break;
	case 0x0008:
	case 0x000A:
	case 0x000B: break;
	case 0x0009:
		CopyToGuest(es, reg_si, IPX_LocalNetwork, 4);
		CopyToGuest(es, uint16_t(reg_si + 4), IPX_LocalNode, 6);
		break;
	case 0x0010: reg_al = 0x00; break;
	case 0x001A:
		reg_ax = uint16_t(IPX_MaxPacket);
		reg_cx = 0;
		break;
	default:
		if (!reported_functions.test(reg_bx)) LOG_Message("Unhandled IPX function: %4x", unsigned(reg_bx));
		reported_functions.set(reg_bx);
		break;
	}
}

uint32_t IPX_ApiHandler()
{
	IPX_ApiDispatch();
	return 0;
}

// The list head is read afresh on each turn, so ECBs that complete while a routine runs are
// handled in the same pass. Each routine gets its ECB in ES:SI and FFh in AL.
uint32_t IPX_EsrCallback()
{
	const uint32_t generation = state.generation;
	while (IPX_Ecb* e = state.esrs.head) {
		const uint16_t esr_offset = e->Word(ECB_Esr), esr_segment = e->Word(ECB_Esr + 2);
		CPU_SetSegGeneral(SEG_ES, e->segment);
		reg_si = e->offset;
		reg_al = 0xFF;
		CALLBACK_CallRealFar(esr_segment, esr_offset);
		// A reset has already freed this record, so leaving the loop here avoids deleting it
		// twice.
		if (state.generation != generation) break;
		DestroyEcb(e);
	}
	// Specific end-of-interrupt commands: level 3 on the second controller, then level 2, the
	// cascade input, on the first. Both come after the loop, so IRQ 11 stays in service while the
	// routines run.
	IO_OutB(0xA0, 0x63);
	IO_OutB(0x20, 0x62);
	return 0;
}

// Returning false leaves other multiplex calls to other handlers. For 7A00h, AL = FFh reports the
// driver present and ES:DI gives the far-call entry point.
bool IPX_Int2fHandler()
{
	if (reg_ax != 0x7A00) return false;
	reg_al = 0xFF;
	CPU_SetSegGeneral(SEG_ES, REAL_Segment(state.entry_far));
	reg_di = REAL_Offset(state.entry_far);
	return true;
}

bool StartNetLibrary()
{
	// Tested before the shared flag, so the forced failure works even when the library is already
	// running.
	const char* hook = std::getenv("TARVIK_TEST_IPX_NETFAIL");
	if (hook && std::strcmp(hook, "1") == 0) {
		LOG_Message("SDLNet_Init failed: %s", "refused by TARVIK_TEST_IPX_NETFAIL");
		return false;
	}
	if (TARVIK_SdlNetInitialised) return true;
	if (SDLNet_Init() == -1) {
		LOG_Message("SDLNet_Init failed: %s", SDL_GetError());
		return false;
	}
	TARVIK_SdlNetInitialised = true;
	return true;
}

class IPX : public Module_base {
public:
	explicit IPX(Section* configured);
	~IPX() override;
	bool Active() const { return done != 0; }

private:
	// The set-up steps completed, undone in reverse by the destructor.
	enum Step : uint32_t { Multiplex = 1, Callbacks = 2, Stub = 4, Int73 = 8, Irq = 16, Program = 32 };
	void WriteEsrStub();

	// Zero means the driver is inactive: the constructor left early and the destructor has nothing
	// to undo.
	uint32_t done = 0;
	CallbackHandle entry;
	CallbackHandle esr;
	CallbackHandle int7a;
	uint32_t saved_int73 = 0;
};

// The order matters: the callback number must exist before the stub that embeds it, the stub
// before the vector that points to it, and the vector before IRQ 11 is unmasked.
IPX::IPX(Section* configured) : Module_base(configured)
{
	if (!static_cast<Section_prop*>(configured)->GetBool("ipx")) return;
	if (!StartNetLibrary()) return;
	ResetDriver();
	IPX_ResetClient();
	DOS_RegisterMultiplex(IPX_Int2fHandler);
	done |= Multiplex;
	// The same handler gets two stubs, as the entry point is reached by a far call and must end in
	// RETF, while INT 7Ah must end in IRET.
	entry.Install(IPX_ApiHandler, CB_RETF, "IPX Handler");
	state.entry_far = entry.StubFarPointer();
	int7a.Install(IPX_ApiHandler, CB_IRET, "IPX (int 7a)");
	int7a.HookVector(0x7A);
	esr.Reserve(IPX_EsrCallback, "IPX_ESR");
	done |= Callbacks;
	WriteEsrStub();
	done |= Stub;
	saved_int73 = REAL_ExchangeVector(kIrqVector, REAL_MakeFarPointer(esr_stub_segment, 0));
	done |= Int73;
	IO_OutB(0xA1, IO_InB(0xA1) & ~0x08u);
	done |= Irq;
	IPXNET_Register();
	done |= Program;
}

void IPX::WriteEsrStub()
{
	if (esr_stub_segment == 0) esr_stub_segment = DOS_AllocTableMemory(2);
	const uint16_t n = esr.Number();
	// The callback number is stored low byte first, so 0123h would go in as 23 01.
	const uint8_t stub[20] = {0xFA, 0x60, 0x1E, 0x06, 0x0F, 0xA0, 0x0F, 0xA8, 0xFE, 0x38,
	                          uint8_t(n), uint8_t(n >> 8), 0x0F, 0xA9, 0x0F, 0xA1, 0x07, 0x1F, 0x61, 0xCF};
	const uint32_t base = uint32_t(esr_stub_segment) << 4;
	for (uint32_t i = 0; i < sizeof(stub); ++i)
		MEM_PhysWriteByte(base + i, stub[i]);
}

IPX::~IPX()
{
	if (done == 0) return;
	if (state.server_running) {
		IPXSERVER_Stop();
		state.server_running = false;
	}
	IPX_DisconnectFromServer(false);
	if (done & Program) IPXNET_Remove();
	// The line is masked before its vector and stub are taken away.
	if (done & Irq) IO_OutB(0xA1, IO_InB(0xA1) | 0x08u);
	// Only while the vector is still ours: a program that hooked it after us keeps its hook.
	if ((done & Int73) && REAL_GetVector(kIrqVector) == REAL_MakeFarPointer(esr_stub_segment, 0))
		REAL_SetVector(kIrqVector, saved_int73);
	if (done & Stub) {
		const uint32_t base = uint32_t(esr_stub_segment) << 4;
		for (uint32_t i = 0; i < kStubBytes; ++i)
			MEM_PhysWriteByte(base + i, 0);
	}
	if (done & Callbacks) {
		int7a.Uninstall();
		esr.Uninstall();
		entry.Uninstall();
	}
	if (done & Multiplex) DOS_UnregisterMultiplex(IPX_Int2fHandler);
	ResetDriver();
}

std::unique_ptr<IPX> module;

} // namespace

void IPX_DeliverPacket(const uint8_t* bytes, uint32_t length)
{
	const uint16_t socket = IPX_ReadBE16(bytes + IPXH_DestSocket);
	static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	// A broadcast to socket 2 is a ping; it is answered to the source node and never reaches a
	// listening ECB.
	if (socket == 2 && std::memcmp(bytes + IPXH_DestNode, broadcast, 6) == 0) {
		IPX_SendPingReply(bytes + IPXH_SrcNode);
		return;
	}
	// The list is in posting order, so the listener posted earliest gets the packet. The in-use
	// byte is read from guest memory, and with no match the packet is dropped.
	IPX_Ecb* e = state.ecbs.head;
	while (e && !(e->Byte(ECB_InUse) == USE_Listening && e->Socket() == socket))
		e = e->next;
	if (!e) return;
	e->SetInUse(USE_Done);
	const uint16_t count = e->Word(ECB_FragmentCount);
	uint32_t written = 0;
	for (uint32_t i = 0; i < count && written < length; ++i) {
		const uint16_t d = uint16_t(e->offset + ECB_Fragments + 6 * i);
		const uint16_t off = GuestWord(e->segment, d), seg = GuestWord(e->segment, uint16_t(d + 2));
		// An 80-byte packet over fragments of 30 and 100 bytes puts 30 in the first and the
		// remaining 50 in the second.
		const uint32_t n = std::min<uint32_t>(GuestWord(e->segment, uint16_t(d + 4)), length - written);
		CopyToGuest(seg, off, bytes + written, n);
		written += n;
	}
	// Fragments too small for the packet keep what fitted, but the ECB completes as malformed and
	// its immediate address is left as it was. On success that field receives the sender's node,
	// ready for a reply.
	if (written < length) {
		e->SetCompletion(CC_Malformed);
	} else {
		e->SetCompletion(CC_Success);
		CopyToGuest(e->segment, uint16_t(e->offset + ECB_Immediate), bytes + IPXH_SrcNode, 6);
	}
	CompleteEcb(e);
}

bool IPX_ServerRunning() { return state.server_running; }
void IPX_SetServerRunning(bool running) { state.server_running = running; }
bool IPX_Active() { return module && module->Active(); }

std::vector<uint16_t> IPX_OpenSockets() { return std::vector<uint16_t>(state.sockets, state.sockets + state.socket_count); }

size_t IPX_EcbRecordCount()
{
	size_t n = 0;
	for (const EcbList* list : {&state.ecbs, &state.esrs})
		for (const IPX_Ecb* e = list->head; e; e = e->next)
			++n;
	return n;
}

void IPX_SectionInit(Section* section)
{
	// The old module must be gone before the new one is built; otherwise its destructor would run
	// afterwards and undo the new set-up.
	module.reset();
	module = std::make_unique<IPX>(section);
	section->AddDestroyHandler(IPX_SectionDestroy, true);
}

void IPX_SectionDestroy(Section*) { module.reset(); }
