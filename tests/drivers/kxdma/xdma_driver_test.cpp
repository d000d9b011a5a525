// XDMA engine driver over a modelled engine: register programming, blocking
// transfers completed by the interrupt, command lists with their watchdog,
// the ioctl gate, power hooks, the debug menu and a clean unload.
#include "khost/gtest.hpp"
#include "khost/hw/xdma.hpp"
#include "khost/oracle.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include "crv_platform.h"
#include "crv_platform_internal.h"
#include "ker_xdma.h"
#include "uapi/vyr_xdma.h"
// Entry that takes a list of copy commands; it returns 0 once the list is accepted, and the
// commands then run after it returns, so tests wait on the start count before checking their
// effects.
int KER_XDMA_CMD(const struct vyr_xdma_cmd *pstCommands, u32 u32Count);
// Debug trace mask the driver reads; setting it to 0xF turns on the lock trace that one test
// counts.
extern u32 g_KerXDMADbgMask;
}

namespace {

// Physical base of the modelled register block; add_regs maps 0x100 bytes from here, and every
// register offset in this file is relative to it.
constexpr phys_addr_t kBase = 0xFC090000;
// The line the tests raise is the node's interrupt 60 shifted by 32, so this and the device tree
// property must change together.
constexpr unsigned kIrq = 60 + 32;
// Chip id handed to the platform module as a parameter; it must be set before that module loads.
constexpr const char *kQ5 = "0x51353030";

// LateIrq: the engine finishes, and its interrupt comes only when the driver
// reads the status after its wait timed out, ahead of that read.
enum class Policy { Normal, NoIrq, NeverDone, Spurious, Hold, LateIrq };

// State shared by the test thread, the register hooks and the interrupt thread; the hooks run in
// whichever thread touches the register, so the counters are atomic.
struct Model {
	// Chosen per test and often changed between calls; each start reads it at the moment of the
	// write.
	Policy policy = Policy::Normal;
	// Interrupts the model owes; irq_thread raises one per count unless the policy is Hold, where
	// tests raise by hand and decrement it themselves.
	std::atomic<int> pending{0};
	// Counts every write with bit 0 to the start register, including starts that never finish.
	std::atomic<int> starts{0};
	// True while irq_thread is inside raise_irq, so writes() can wait for a handler whose
	// interrupt has already left pending.
	std::atomic<bool> raising{false};
	std::atomic<bool> stop{false};
	// Set when a transfer finishes under LateIrq; the next status read consumes it.
	std::atomic<bool> late_owed{false};
	std::thread irq_thread;
};
// Global because the hook lambdas capture nothing; SetUp points it at the fixture's Model before
// any hook is installed.
Model *model;
// Read by SetUp: when true, no device tree node is created, so the driver's probe finds none.
bool no_node;

// Rebuilds a 34-bit address from a low register and two bits of 0x2C at the given shift; with
// shift 30, 0x2C = 0x40000000 and 0x04 = 0x1000, the result is 0x100001000.
u64 addr(uint32_t low_reg, int shift)
{
	return khost::reg(kBase + low_reg) | ((u64)((khost::reg(kBase + 0x2C) >> shift) & 3) << 32);
}

// The engine: one start runs the programmed fill or copy on simulated memory.
void run_engine()
{
	// Register layout the engine runs from: 0x18 mode, 0x08 byte length, 0x10 line width in its
	// high half and destination stride in its low half, 0x0C source stride, 0x14 fill word.
	uint32_t mode = khost::reg(kBase + 0x18);
	uint32_t len = khost::reg(kBase + 0x08);
	uint32_t lines = khost::reg(kBase + 0x10);
	uint32_t width = lines >> 16, dstride = lines & 0xFFFF, sstride = khost::reg(kBase + 0x0C);
	// The destination takes its high bits from 0x2C bits 30-31, the source from bits 28-29.
	uint8_t *dst = static_cast<uint8_t *>(khost::phys_ptr(addr(0x04, 30)));
	uint8_t *src = static_cast<uint8_t *>(khost::phys_ptr(addr(0x00, 28)));
	uint32_t fill = khost::reg(kBase + 0x14);
	// An address outside simulated memory maps to null and the start writes nothing.
	if (!dst)
		return;
	// Modes 18 and 19 run in lines, modes 3 and 19 fill, and any other mode copies.
	bool strided = mode == 18 || mode == 19;
	// Strided runs do len / width lines of width bytes; 256 bytes at width 64 give 4 lines, placed
	// dstride apart. Otherwise one line of len bytes.
	uint32_t n = strided ? len / width : 1, w = strided ? width : len;
	for (uint32_t l = 0; l < n; l++)
		for (uint32_t i = 0; i < w; i++) {
			uint8_t *d = dst + (size_t)l * (strided ? dstride : 0) + i;
			// Byte i takes bits 8*(i%4) of the fill word, so 0x11223344 lays down 44 33 22 11
			// repeatedly; a copy only happens when the source maps.
			if (mode == 3 || mode == 19)
				*d = (uint8_t)(fill >> (8 * (i % 4)));
			else if (src)
				*d = src[(size_t)l * (strided ? sstride : 0) + i];
		}
}

// Each test gets a fresh platform module, register block, hooks and interrupt thread; the driver
// module itself loads only when the test calls load().
class Xdma : public khost::KernelTest {
protected:
	Model m;
	// Tells TearDown whether the driver module must be unloaded.
	bool loaded = false;

	void SetUp() override
	{
		// Must come first: every hook below reaches the model through the global.
		model = &m;
		/* 50 ms of engine timeout stays well above the model's interrupt latency. */
		khost::set_time_scale(10);
		// The chip id is a load-time parameter, so it precedes loading the platform module.
		ASSERT_EQ(khost::set_param("crv_platform", "chip_id", kQ5), 0);
		ASSERT_EQ(khost::load_module("crv_platform"), 0);
		// The block is mapped before hooks are attached to its registers.
		khost::add_regs(kBase, 0x100);
		// The node carries the interrupt cells the driver reads at load; XdmaNoNode skips it to
		// test a probe without it.
		if (!no_node) {
			auto *n = khost::dt_node(nullptr, "crkxdma");
			khost::dt_prop(n, "interrupts", {0, 60, 4});
		}
		// Start register: stored is forced to 0 so the start bit never reads back set, and writes
		// without bit 0 do nothing. Each start clears done first, so a previous transfer's done
		// bit cannot satisfy the new wait.
		khost::on_write(kBase + 0x20, [](phys_addr_t, uint64_t v, uint64_t &stored) {
			stored = 0;
			if (!(v & 1))
				return;
			model->starts++;
			khost::set_reg(kBase + 0x24, 0);
			switch (model->policy) {
			// NeverDone leaves done clear and owes nothing; Spurious owes an interrupt while done
			// stays clear.
			case Policy::NeverDone:
				return;
			case Policy::Spurious:
				model->pending++;
				return;
			default:
				break;
			}
			// Otherwise the transfer runs inside the register write itself and done is set before
			// any interrupt is owed.
			run_engine();
			khost::set_reg(kBase + 0x24, 1);
			// LateIrq defers the interrupt to the next status read; NoIrq owes none at all.
			if (model->policy == Policy::LateIrq)
				model->late_owed = true;
			else if (model->policy != Policy::NoIrq)
				model->pending++;
		});
		/* The done bit clears by writing it. */
		khost::on_write(kBase + 0x24, [](phys_addr_t a, uint64_t v, uint64_t &stored) {
			// Write-one-to-clear: with 1 stored, writing 1 leaves 0, while writing 0 leaves the
			// bit as it was.
			stored = khost::reg(a) & ~(uint32_t)v;
		});
		// exchange lets only one read raise the deferred interrupt; the register is reread after
		// raising so the value returned is whatever the handler left.
		khost::on_read(kBase + 0x24, [](phys_addr_t a, uint64_t stored) -> uint64_t {
			if (!model->late_owed.exchange(false))
				return stored;
			khost::raise_irq(kIrq);
			return khost::reg(a);
		});
		// Raises owed interrupts one at a time; under Hold pending is left alone, and an idle loop
		// sleeps 50 µs between checks.
		m.irq_thread = std::thread([this] {
			while (!m.stop) {
				if (m.policy != Policy::Hold && m.pending > 0) {
					// Set before pending drops, so writes() never sees pending at 0 with raising
					// false while an interrupt is still about to be raised.
					m.raising = true;
					m.pending--;
					khost::raise_irq(kIrq);
					m.raising = false;
				} else {
					std::this_thread::sleep_for(std::chrono::microseconds(50));
				}
			}
		});
	}
	void TearDown() override
	{
		// Back to Normal so interrupts owed under Hold are delivered again while the driver
		// unloads.
		m.policy = Policy::Normal;
		// The driver goes first, the interrupt thread next, the platform module last: the reverse
		// of SetUp and load().
		if (loaded) {
			EXPECT_EQ(khost::unload_module("vyr_gfx"), 0);
		}
		m.stop = true;
		m.irq_thread.join();
		EXPECT_EQ(khost::unload_module("crv_platform"), 0);
		khost::KernelTest::TearDown();
	}
	void load()
	{
		// On failure the ASSERT returns before loaded is set, so TearDown does not unload a module
		// that never loaded.
		ASSERT_EQ(khost::load_module("vyr_gfx"), 0);
		loaded = true;
	}
	struct file *dev()
	{
		// EXPECT rather than ASSERT, which gtest allows only in void functions; a failed open
		// returns null to the caller.
		struct file *f = khost::open("crkxdma");
		EXPECT_NE(f, nullptr);
		return f;
	}
	// Waits until the engine has been started n times.
	void wait_starts(int n)
	{
		// Polls for at most about 2 s and then returns without failing; the caller's own check
		// reports a shortfall.
		for (int i = 0; i < 2000 && m.starts < n; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	// An ioctl retried while the engine is still held (-EINTR), as a caller would.
	long ioctl_when_free(struct file *f, unsigned cmd, void *arg)
	{
		// -4 is -EINTR, what the driver returns while the engine is held; up to 2000 tries 1 ms
		// apart, and any other result returns at once.
		long r = -4;
		for (int i = 0; i < 2000 && r == -4; i++) {
			r = khost::ioctl(f, cmd, (unsigned long)arg);
			if (r == -4)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return r;
	}
	// The register writes so far, once the interrupts the model owes have run
	// (a wait the driver ends on the done bit does not wait for its handler).
	std::vector<std::pair<uint32_t, uint32_t>> writes()
	{
		// Waits until no interrupt is owed or being raised, except under Hold where pending never
		// drains; then keeps only writes inside the 0x100-byte block, as offset and value.
		for (int i = 0; i < 2000 && m.policy != Policy::Hold && (m.pending > 0 || m.raising); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		std::vector<std::pair<uint32_t, uint32_t>> w;
		for (auto &a : khost::journal())
			if (a.write && a.addr >= kBase && a.addr < kBase + 0x100)
				w.emplace_back((uint32_t)(a.addr - kBase), (uint32_t)a.value);
		return w;
	}
	std::vector<crv_clk_event> clocks()
	{
		// Holds at most 64 entries; any further clock events are not returned.
		crv_clk_event ev[64];
		int n = crv_clk_journal(ev, 64);
		return std::vector<crv_clk_event>(ev, ev + n);
	}
	size_t count(const std::string &needle) { return khost::log_count(needle); }
	// Feeds lines to the debug menu, then waits until the menu has finished acting on them so its
	// effects can be checked.
	void type(const std::string &lines)
	{
		ASSERT_EQ(khost::debugfs_write("crv_platform/menu", lines), 0);
		crv_dbg_wait_idle();
	}
};

using W = std::vector<std::pair<uint32_t, uint32_t>>;

/* ---- register programming ---- */

TEST_F(Xdma, StridedFillProgramsLinesAndFillsOnlyTheLineCells)
{
	load();
	phys_addr_t buf = khost::phys_alloc(4096);
	auto *p = static_cast<uint8_t *>(khost::phys_ptr(buf));
	memset(p, 0xEE, 4096);
	khost::clear_journal();
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = buf;
	req.u32ByteCount = 256;
	req.u16DstStride = 128;
	req.u16LineWidth = 64;
	req.u32FillValue = 0x11223344;
	ASSERT_EQ(KER_XDMA_FillRect(&req), 0);
	// Bits 32-33 of the buffer land at bits 30-31 of 0x2C, where the engine reads the
	// destination's high bits.
	uint32_t hi = (uint32_t)((buf >> 32) & 3) << 30;
	// 256 bytes at width 64 and stride 128 run in mode 19, with 0x10 packing 64 << 16 | 128.
	EXPECT_EQ(writes(), (W{{0x00, 0}, {0x0C, 0}, {0x04, (uint32_t)buf}, {0x2C, hi}, {0x14, 0x11223344},
			       {0x08, 256}, {0x18, 19}, {0x10, (64u << 16) | 128}, {0x34, 256}, {0x20, 1},
			       {0x24, 1}}));	/* the interrupt acknowledges done */
	// Four lines of 64 bytes at stride 128; byte 64 of each line is in the gap and keeps the 0xEE
	// pattern.
	for (int l = 0; l < 4; l++) {
		uint32_t w;
		memcpy(&w, p + l * 128, 4);
		EXPECT_EQ(w, 0x11223344u) << "line " << l;
		EXPECT_EQ(p[l * 128 + 64], 0xEE) << "gap after line " << l;
	}
}

TEST_F(Xdma, CopyWithStrideEqualToWidthRunsContiguousWithTheEcoWord)
{
	load();
	phys_addr_t src = khost::phys_alloc(4096), dst = khost::phys_alloc(4096);
	for (int i = 0; i < 4096; i++)
		static_cast<uint8_t *>(khost::phys_ptr(src))[i] = (uint8_t)i;
	// Preset low bits show the driver keeps bits 0-15 when it writes the high address bits.
	khost::set_reg(kBase + 0x2C, 0xBEEF);	/* bits 0-15 are kept */
	khost::clear_journal();
	ST_XDMA_REQUEST req = {};
	req.u64SrcAddr = src;
	req.u64DstAddr = dst;
	req.u32ByteCount = 4096;
	req.u16SrcStride = 64;
	req.u16DstStride = 64;
	req.u16LineWidth = 64;
	ASSERT_EQ(KER_XDMA_Blit(&req), 0);
	// Both buffers come from phys_alloc above 4 GiB, so each high-bit pair reads 1; a stride equal
	// to the width runs as one contiguous copy in mode 2.
	uint32_t hi = 0xBEEF | (1u << 28) | (1u << 30);
	EXPECT_EQ(writes(), (W{{0x00, (uint32_t)src}, {0x04, (uint32_t)dst}, {0x2C, hi}, {0x08, 4096},
			       {0x14, 0}, {0x18, 2}, {0x0C, 0}, {0x10, 0}, {0x30, 0x10000}, {0x34, 256},
			       {0x20, 1}, {0x24, 1}}));
	EXPECT_EQ(memcmp(khost::phys_ptr(src), khost::phys_ptr(dst), 4096), 0);
}

TEST_F(Xdma, WidthThatDoesNotDivideTheLengthIsRefusedThreeTimes)
{
	load();
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);
	req.u32ByteCount = 1000;
	req.u16DstStride = 512;
	req.u16LineWidth = 300;
	// 1000 is not a multiple of 300; each of three attempts refuses before any start.
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
	EXPECT_EQ(count("XDMA timeout or fail\n"), 3u);
	EXPECT_EQ(m.starts, 0);
}

TEST_F(Xdma, AddressesBeyondTheEngineAreRefusedNotTruncated)
{
	// A chip id whose engine has no high-address register, set before the driver loads.
	ASSERT_EQ(khost::set_param("crv_platform", "chip_id", "0x7fffffff"), 0);
	load();
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);	/* above 4 GiB: no high-address register */
	req.u32ByteCount = 64;
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
	// 0xFFFFFFC0 + 0x80 ends at 0x100000040, past 4 GiB; with 0x40 it ends exactly at 0x100000000
	// and is accepted.
	req.u64DstAddr = 0xFFFFFFC0;
	req.u32ByteCount = 0x80;			/* runs past 4 GiB */
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
	EXPECT_EQ(m.starts, 0);
	req.u32ByteCount = 0x40;
	EXPECT_EQ(KER_XDMA_FillRect(&req), 0);
}

TEST_F(Xdma, ATransferRunningPastA4GiBBoundaryIsRefused)
{
	load();
	khost::hw::xdma::install();
	khost::oracle::enable(true);
	// Allows 0xFFFF0000 up to 0x10000FFFF, so refusals here come from the driver's own check
	// rather than the oracle.
	khost::oracle::allow(0xFFFF0000, 0x20000, "a buffer across 4 GiB");
	/* Fill, copy out of a source that crosses, lines whose last one crosses. */
	ST_XDMA_REQUEST reqs[3] = {{0, 0xFFFFF000, 0x2000, 0, 0, 0, 0, 0},
				   {0xFFFFF000, 0xFFFF0000, 0x2000, 0, 0, 0, 0, 0},
				   {0, 0xFFFF0000, 0x300, 0, 0x8000, 0x100, 0, 0}};
	EXPECT_EQ(KER_XDMA_FillRect(&reqs[0]), -22);
	EXPECT_EQ(KER_XDMA_Blit(&reqs[1]), -22);
	EXPECT_EQ(KER_XDMA_FillRect(&reqs[2]), -22);
	// All three are refused before the engine is touched.
	EXPECT_EQ(m.starts, 0);
	khost::oracle::enable(false);
}

TEST_F(Xdma, OracleDecodesEachStartAndFlagsMemoryTheCallerWasNotGiven)
{
	load();
	khost::hw::xdma::install();
	khost::oracle::enable(true);
	phys_addr_t mine = khost::phys_alloc(4096), other = khost::phys_alloc(4096);
	khost::oracle::allow(mine, 4096, "the caller's buffer");
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = mine;
	req.u32ByteCount = 0x100;
	req.u16DstStride = 128;
	req.u16LineWidth = 64;
	EXPECT_EQ(KER_XDMA_FillRect(&req), 0);
	auto seen = khost::oracle::seen();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].addr, mine);
	// Four lines at stride 128, the last starting at 3 * 128 and spanning 64 bytes: 448 bytes in
	// all.
	EXPECT_EQ(seen[0].size, 3u * 128 + 64);
	EXPECT_TRUE(khost::oracle::findings().empty());
	// Keeps destination and strides but reads from an allocation never passed to allow, so the
	// oracle reports a read at its address.
	req.u64SrcAddr = other;	/* a copy out of memory the caller was not given */
	req.u16SrcStride = 64;
	EXPECT_EQ(KER_XDMA_Blit(&req), 0);
	char b[32];
	snprintf(b, sizeof b, "reads [0x%llx,", (unsigned long long)other);
	khost::expect_faults({b});
	khost::oracle::enable(false);
}

/* ---- completion, timeouts and resets ---- */

TEST_F(Xdma, LostInterruptWithTheDoneBitSetStillSucceeds)
{
	load();
	// Done is set but no interrupt comes: the wait times out, the done bit is found, and no clock
	// reset follows.
	m.policy = Policy::NoIrq;
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);
	req.u32ByteCount = 64;
	EXPECT_EQ(KER_XDMA_FillRect(&req), 0);
	EXPECT_EQ(count("XDMA done but Irq timeout !!!!!\n"), 1u);
	EXPECT_TRUE(clocks().empty());
}

TEST_F(Xdma, CompletionLandingBetweenTheTimeoutAndTheStatusReadIsNoFailure)
{
	load();
	crv_clk_journal_clear();
	// The interrupt arrives only when the driver reads status after its timeout, ahead of that
	// read.
	m.policy = Policy::LateIrq;
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);
	req.u32ByteCount = 64;
	EXPECT_EQ(KER_XDMA_FillRect(&req), 0);
	EXPECT_EQ(m.starts, 1) << "a finished transfer is not repeated";
	EXPECT_TRUE(clocks().empty()) << "a finished engine is not reset";
}

TEST_F(Xdma, EngineThatNeverFinishesIsResetAfterEachOfThreeAttempts)
{
	load();
	crv_clk_journal_clear();
	m.policy = Policy::NeverDone;
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);
	req.u32ByteCount = 64;
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
	EXPECT_EQ(m.starts, 3);
	EXPECT_EQ(count("wait completion timeout!\n"), 3u);
	auto ev = clocks();
	// Four clock events per attempt over three attempts; each attempt asserts two resets in order
	// and releases them in reverse.
	ASSERT_EQ(ev.size(), 12u);
	const uint32_t order[4][2] = {{0x45, 1}, {0xF, 1}, {0xF, 0}, {0x45, 0}};
	for (size_t i = 0; i < ev.size(); i++) {
		EXPECT_EQ(ev[i].reset, 1);
		EXPECT_EQ(ev[i].id, order[i % 4][0]);
		EXPECT_EQ(ev[i].value, order[i % 4][1]);
	}
}

TEST_F(Xdma, InterruptWithoutTheDoneBitDoesNotEndTheWait)
{
	load();
	// An interrupt with done clear must not end the wait, so the call fails with -22.
	m.policy = Policy::Spurious;
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);
	req.u32ByteCount = 64;
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
	EXPECT_GE(count("Transfer not completed!\n"), 1u);
}

TEST_F(Xdma, LateInterruptOfAnEarlierTransferDoesNotEndTheNextOne)
{
	load();
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);
	req.u32ByteCount = 64;
	m.policy = Policy::NoIrq;
	ASSERT_EQ(KER_XDMA_FillRect(&req), 0);	/* done, interrupt still owed */
	// The owed interrupt lands between transfers; the next transfer below still fails, so a stale
	// interrupt does not end it.
	khost::raise_irq(kIrq);			/* ... and it comes late */
	m.policy = Policy::NeverDone;
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
}

/* ---- ioctl gate and argument checks ---- */

TEST_F(Xdma, DeviceFileRunsPhysicalTransfersAndRefusesKernelNumbers)
{
	load();
	struct file *f = dev();
	phys_addr_t dst = khost::phys_alloc(4096);
	vyr_xdma_transfer t = {};
	t.dst_addr = dst;
	t.byte_count = 128;
	t.fill_value = 0xA5A5A5A5;
	t.mode = KXDMA_MODE_FILL;
	EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_PHYS, (unsigned long)&t), 0);
	// A 128-byte fill reaches byte 127.
	EXPECT_EQ(static_cast<uint8_t *>(khost::phys_ptr(dst))[127], 0xA5);
	/* 7 and 8 take kernel records: never from user space. */
	EXPECT_EQ(khost::ioctl(f, _IOW(KXDMA_IO_TYPE, 7, struct vyr_xdma_transfer), (unsigned long)&t), -22);
	// Number 8 is refused whatever the type byte is, and the message names it.
	EXPECT_EQ(khost::ioctl(f, _IOW(0x12, 8, struct vyr_xdma_transfer), (unsigned long)&t), -22);
	EXPECT_EQ(count("XDMA ioctl command error (8)! Only allow COPY_PHYS_TO_PHYS & FILL_PHYS\n"), 1u);
	// The virtual-address variants answer -1.
	EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_COPY_VIRT_TO_PHYS, 0), -1);
	EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_FILL_VIRT, 0), -1);
	EXPECT_EQ(khost::ioctl(f, _IO(KXDMA_IO_TYPE, 12), 0), -22);
	t.mode = 5;
	EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_PHYS, (unsigned long)&t), -22);
	t.mode = KXDMA_MODE_FILL;
	t.byte_count = 0;
	// A zero byte count is refused with -1.
	EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_PHYS2, (unsigned long)&t), -1);
	// Failing the first user copy gives -14 both for a transfer and for the status read.
	khost::fail_user_copy_after(0);
	EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_PHYS, (unsigned long)&t), -14);
	struct vyr_xdma_cmd_status st;
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_GET_COMMAND_STATUS, (unsigned long)&st), -14);
	khost::fail_user_copy_after(-1);
	/* The engine was given back every time. */
	t.byte_count = 64;
	// A transfer succeeding here shows no refused call above kept the engine.
	EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_PHYS, (unsigned long)&t), 0);
	khost::close(f);
}

/* Any caller may loop on them: they neither take the engine nor flood the log. */
TEST_F(Xdma, NumbersTheEngineDoesNotRunLeaveItFree)
{
	load();
	struct file *f = dev();
	g_KerXDMADbgMask = 0xF;	/* the lock's own trace */
	for (int i = 0; i < 50; i++) {
		EXPECT_EQ(khost::ioctl(f, _IO(KXDMA_IO_TYPE, 0), 0), -22);
		EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_FILL_VIRT, 0), -1);
	}
	// None of the 100 calls took the lock; the message log stays at most 10 lines.
	EXPECT_EQ(count("get semaphore\n"), 0u);
	EXPECT_LE(count("Only allow COPY_PHYS_TO_PHYS & FILL_PHYS\n"), 10u);
	khost::close(f);
}

TEST_F(Xdma, CompatEntryTakesThe32BitPointer)
{
	load();
	struct file *f = dev();
	// Memory reachable through a 32-bit pointer, as a compat caller would pass.
	auto *t = static_cast<vyr_xdma_transfer *>(khost::compat_alloc(sizeof(vyr_xdma_transfer)));
	memset(t, 0, sizeof(*t));
	phys_addr_t dst = khost::phys_alloc(4096);
	t->dst_addr = dst;
	t->byte_count = 64;
	t->fill_value = 0x01020304;
	EXPECT_EQ(khost::compat_ioctl(f, AXIDMA_USER_IO_PHYS, (unsigned long)t), 0);
	// The fill word's low byte 0x04 comes first.
	EXPECT_EQ(static_cast<uint8_t *>(khost::phys_ptr(dst))[0], 0x04);
	khost::close(f);
}

TEST_F(Xdma, ExportedOperationsCheckStartUpAndTheirRequest)
{
	ST_XDMA_REQUEST req = {};
	// Before the driver loads, and again after it unloads, operations refuse with -22 and log that
	// it is not initialized.
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
	EXPECT_EQ(count("DRV_XDMA is not initialized!\n"), 1u);
	load();
	EXPECT_EQ(KER_XDMA_Blit(nullptr), -22);
	EXPECT_EQ(count("NULL parameter!\n"), 1u);
	ASSERT_EQ(khost::unload_module("vyr_gfx"), 0);
	loaded = false;
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
	EXPECT_EQ(count("DRV_XDMA is not initialized!\n"), 2u);
}

TEST_F(Xdma, SelfTestComparesStridedCopiesAndFills)
{
	load();
	struct file *f = dev();
	vyr_xdma_transfer t = {};
	t.byte_count = 512;
	t.src_stride = 200;
	t.dst_stride = 96;
	t.line_width = 64;
	t.mode = KXDMA_MODE_COPY;
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_SELF_TEST, (unsigned long)&t), 0);
	t.mode = KXDMA_MODE_FILL;
	t.fill_value = 0xCAFEF00D;
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_SELF_TEST, (unsigned long)&t), 0);
	t.mode = 3;
	// Mode 3 is refused by the self-test with -1.
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_SELF_TEST, (unsigned long)&t), -1);
	m.policy = Policy::NeverDone;
	t.mode = KXDMA_MODE_COPY;
	// An engine that never finishes yields -16 after the self-test's run fails.
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_SELF_TEST, (unsigned long)&t), -16);
	EXPECT_EQ(count("run XDMA failed!\n"), 1u);
	m.policy = Policy::Normal;
	khost::fail_kmalloc_after(-1);
	// A zero line width with 128 MiB is refused with -22.
	t.byte_count = 0x8000000;	/* 128 MiB: more than the self-test allocates */
	t.line_width = 0;
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_SELF_TEST, (unsigned long)&t), -22);
	khost::close(f);
}

/* Operations that reach raw physical memory or run the self-test, by opener. */
struct Gate {
	// The ioctl number, and below it the capability that number needs.
	unsigned nr;
	int cap;
};

class XdmaGate : public Xdma, public ::testing::WithParamInterface<Gate> {};

TEST_P(XdmaGate, NeedsItsCapabilityAndKeepsWorkingWithIt)
{
	load();
	vyr_xdma_transfer t = {};
	t.dst_addr = khost::phys_alloc(4096);
	t.byte_count = 64;
	t.mode = KXDMA_MODE_FILL;
	vyr_xdma_cmd cmd = {0x1000, 0x2000, 0x40};	/* lists reach 32 bits */
	vyr_xdma_cmd_header hdr = {(u64)(uintptr_t)&cmd, 1, 0};
	// Numbers 5 and 9 take a header pointing at a command list; the others take a transfer.
	bool list = GetParam().nr == 5 || GetParam().nr == 9;
	unsigned ioc = list ? _IOW(KXDMA_IO_TYPE, GetParam().nr, vyr_xdma_cmd_header)
			    : _IOW(KXDMA_IO_TYPE, GetParam().nr, vyr_xdma_transfer);
	void *arg = list ? (void *)&hdr : (void *)&t;

	// Every capability but the needed one: both native and compat entries refuse with -EPERM and
	// nothing starts.
	khost::set_caps(khost::kAllCaps & ~khost::cap_bit(GetParam().cap));
	struct file *f = dev();
	EXPECT_EQ(khost::ioctl(f, ioc, (unsigned long)arg), -EPERM);
	EXPECT_EQ(khost::compat_ioctl(f, ioc, (unsigned long)arg), -EPERM);
	EXPECT_EQ(m.starts, 0);
	khost::close(f);

	// Only the needed capability: the call succeeds, retried while busy, and starts the engine
	// exactly once.
	khost::set_caps(khost::cap_bit(GetParam().cap));
	f = dev();
	EXPECT_EQ(ioctl_when_free(f, ioc, arg), 0);
	wait_starts(1);
	EXPECT_EQ(m.starts, 1);
	khost::close(f);
}

INSTANTIATE_TEST_SUITE_P(Nodes, XdmaGate,
			 ::testing::Values(Gate{2, CAP_SYS_RAWIO}, Gate{3, CAP_SYS_RAWIO}, Gate{5, CAP_SYS_RAWIO},
					   Gate{9, CAP_SYS_RAWIO}, Gate{11, CAP_SYS_ADMIN}));

/* ---- command lists ---- */

TEST_F(Xdma, CommandListRunsStepByStepAndReleasesTheEngineAtItsEnd)
{
	khost::set_time_scale(1);	/* the watchdog must not fire while interrupts are held */
	load();
	struct file *f = dev();
	// Interrupts are now delivered by hand, one step at a time.
	m.policy = Policy::Hold;
	vyr_xdma_cmd cmds[3] = {{0x1000, 0x2000, 0x100}, {0x3000, 0x4000, 0x40}, {0x5000, 0x6000, 0x8}};
	vyr_xdma_cmd_header hdr = {(u64)(uintptr_t)cmds, 3, 0};
	khost::clear_journal();
	ASSERT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE, (unsigned long)&hdr), 0);
	// The first command is programmed as a contiguous copy: mode 2, strides zero, then addresses,
	// length, 0x34 and the start.
	EXPECT_EQ(writes(), (W{{0x0C, 0}, {0x10, 0}, {0x14, 0}, {0x18, 2}, {0x2C, 0}, {0x30, 0x10000},
			       {0x00, 0x1000}, {0x04, 0x2000}, {0x08, 0x100}, {0x34, 256}, {0x20, 1}}));

	vyr_xdma_cmd_status st = {};
	// Before any interrupt the status names command 0 with irq_flag still 0.
	ASSERT_EQ(khost::ioctl(f, KXDMA_IO_GET_COMMAND_STATUS2, (unsigned long)&st), 0);
	EXPECT_EQ(st.index, 0u);
	EXPECT_EQ(st.dst_addr, 0x2000u);
	EXPECT_EQ(st.length, 0x100u);
	EXPECT_EQ(st.irq_flag, 0u);
	/* Held by the list: a second user fails fast. */
	vyr_xdma_transfer t = {};
	t.dst_addr = khost::phys_alloc(4096);
	t.byte_count = 64;
	// The list holds the engine, so other callers get -4 at once and the message is rate limited.
	khost::expect_in_bursts("HW Busy !!!!!\n", [&] {	/* before any privilege check: any caller */
		for (int i = 0; i < 25; i++)
			EXPECT_EQ(khost::ioctl(f, AXIDMA_USER_IO_PHYS, (unsigned long)&t), -4);
	});

	khost::raise_irq(kIrq);
	// The start also counted an owed interrupt; dropping it keeps the count matching the one
	// raised by hand.
	m.pending--;
	ASSERT_EQ(khost::ioctl(f, KXDMA_IO_GET_COMMAND_STATUS, (unsigned long)&st), 0);
	EXPECT_EQ(st.index, 1u);
	EXPECT_EQ(st.dst_addr, 0x4000u);
	// From here irq_thread delivers the rest, and the list finishes its third command.
	m.policy = Policy::Normal;
	khost::raise_irq(kIrq);
	m.pending--;
	wait_starts(3);
	EXPECT_EQ(ioctl_when_free(f, AXIDMA_USER_IO_PHYS, &t), 0);
	// Three list commands plus this transfer.
	EXPECT_EQ(m.starts, 4);
	khost::close(f);
}

TEST_F(Xdma, CommandListAfterAHighStridedFillCopiesContiguouslyBelow4GiB)
{
	khost::set_time_scale(1);
	load();
	ST_XDMA_REQUEST fill = {};
	// A fill above 4 GiB leaves high bits in 0x2C that the list's copies must not inherit.
	fill.u64DstAddr = khost::phys_alloc(4096);	/* above 4 GiB */
	fill.u32ByteCount = 0x100;
	fill.u16DstStride = 128;
	fill.u16LineWidth = 64;
	fill.u32FillValue = 0x5A5A5A5A;
	ASSERT_EQ(KER_XDMA_FillRect(&fill), 0);
	auto *src = static_cast<uint8_t *>(khost::phys_ptr(khost::foreign_ram()));
	auto *dst = src + 0x10000;
	for (int i = 0; i < 0x100; i++)
		src[i] = (uint8_t)(i + 1);
	memset(dst, 0, 0x100);
	vyr_xdma_cmd cmds[2] = {{khost::foreign_ram(), khost::foreign_ram() + 0x10000, 0x80},
				{khost::foreign_ram() + 0x80, khost::foreign_ram() + 0x10080, 0x80}};
	khost::clear_journal();
	ASSERT_EQ(KER_XDMA_CMD(cmds, 2), 0);
	wait_starts(3);
	vyr_xdma_transfer t = {};
	t.dst_addr = fill.u64DstAddr;
	t.byte_count = 64;
	struct file *f = dev();
	EXPECT_EQ(ioctl_when_free(f, AXIDMA_USER_IO_PHYS, &t), 0);
	EXPECT_EQ(memcmp(src, dst, 0x100), 0) << "the list's copies land where it named";
	uint32_t prestart = 0;
	int starts = 0;
	// Records the last 0x34 value before each of the first two starts and clears it after, so each
	// start needs its own write of 256.
	for (auto &w : writes()) {
		if (w.first == 0x34)
			prestart = w.second;
		if (w.first == 0x20 && (w.second & 1) && starts++ < 2) {
			EXPECT_EQ(prestart, 256u) << "0x34 is written before every command start";
			prestart = 0;
		}
	}
	EXPECT_GE(starts, 2) << "both commands started";
	khost::close(f);
}

TEST_F(Xdma, RefusedCommandListsLeaveTheEngineFree)
{
	khost::set_time_scale(1);	/* no watchdog restarts while the model is slow */
	load();
	struct file *f = dev();
	// 130 entries; a count of 128 already overflows while 127 is accepted below.
	std::vector<vyr_xdma_cmd> cmds(130, vyr_xdma_cmd{0x1000, 0x2000, 0x10});
	vyr_xdma_cmd_header hdr = {(u64)(uintptr_t)cmds.data(), 128, 0};
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE, (unsigned long)&hdr), -22);
	EXPECT_EQ(count("Command Buffer overflow!\n"), 1u);
	hdr.count = 0;
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE2, (unsigned long)&hdr), -22);
	hdr.count = 2;
	// Poisoned user memory under the list makes the copy fail with -14.
	khost::poison_user(cmds.data(), 48);
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE, (unsigned long)&hdr), -14);
	khost::fail_user_copy_after(0);
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE2, (unsigned long)&hdr), -14);
	khost::fail_user_copy_after(-1);
	EXPECT_EQ(count("XDMA ioctl command error (9)! Copy from user fail\n"), 1u) << "named by its own number";
	// A source above 32 bits is refused.
	std::vector<vyr_xdma_cmd> high(2, vyr_xdma_cmd{0x100000000ULL, 0x2000, 0x10});
	hdr.commands = (u64)(uintptr_t)high.data();
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE, (unsigned long)&hdr), -22);
	khost::fail_kmalloc_after(0);
	hdr.commands = (u64)(uintptr_t)cmds.data() + 48 * 8;
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE, (unsigned long)&hdr), -14);
	khost::fail_kmalloc_after(-1);
	// None of the refused lists started the engine.
	EXPECT_EQ(m.starts, 0);
	/* One list of 127 runs to its end. */
	hdr.commands = (u64)(uintptr_t)(cmds.data() + 2);
	hdr.count = 127;
	EXPECT_EQ(khost::ioctl(f, KXDMA_IO_COMMAND_MODE, (unsigned long)&hdr), 0);
	wait_starts(127);
	vyr_xdma_transfer t = {};
	t.dst_addr = khost::phys_alloc(4096);
	t.byte_count = 64;
	EXPECT_EQ(ioctl_when_free(f, AXIDMA_USER_IO_PHYS, &t), 0);
	// 127 list commands plus one transfer.
	EXPECT_EQ(m.starts, 128);
	khost::close(f);
}

TEST_F(Xdma, WatchdogRestartsAStuckCommandAndGivesUpAfterThreeTries)
{
	load();
	m.policy = Policy::NeverDone;
	vyr_xdma_cmd cmds[2] = {{0x1000, 0x2000, 0x100}, {0x3000, 0x4000, 0x40}};
	ASSERT_EQ(KER_XDMA_CMD(cmds, 2), 0);
	// Waits up to 3 s for the watchdog's three starts of the stuck command.
	for (int i = 0; i < 3000 && m.starts < 3; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	struct file *f = dev();
	vyr_xdma_cmd_status st = {};
	/* Given up: the engine is free again and the failure is counted. */
	vyr_xdma_transfer t = {};
	t.dst_addr = khost::phys_alloc(4096);
	t.byte_count = 64;
	t.fill_value = 1;
	m.policy = Policy::Normal;
	EXPECT_EQ(ioctl_when_free(f, AXIDMA_USER_IO_PHYS, &t), 0);
	ASSERT_EQ(khost::ioctl(f, KXDMA_IO_GET_COMMAND_STATUS, (unsigned long)&st), 0);
	// The give-up is counted once and the status stays on command 0.
	EXPECT_EQ(st.fail_count, 1u);
	EXPECT_EQ(st.index, 0u);
	EXPECT_EQ(m.starts, 4);	/* the stuck command three times, then the fill */
	EXPECT_GE(count("HW_XDMA_Timeout\n"), 3u);
	khost::close(f);
}

TEST_F(Xdma, UnloadWithAListRunningStopsTheWatchdogAndFreesTheList)
{
	load();
	m.policy = Policy::Hold;
	vyr_xdma_cmd cmds[2] = {{0x1000, 0x2000, 0x100}, {0x3000, 0x4000, 0x40}};
	ASSERT_EQ(KER_XDMA_CMD(cmds, 2), 0);
	ASSERT_EQ(khost::unload_module("vyr_gfx"), 0);
	loaded = false;
	// Discards the interrupt the held start owed, so TearDown's switch to Normal does not raise it
	// after the driver is gone.
	m.pending = 0;
	EXPECT_EQ(count("[INF_DRV_XDMA]driver unloaded > OK\r\n"), 1u);
}

/* ---- power ---- */

TEST_F(Xdma, SuspendInStandbyGatesClocksAndResumeRestoresRegisters)
{
	load();
	struct file *f = dev();
	// Values the driver must save at suspend and write back at resume.
	khost::set_reg(kBase + 0x0C, 0x1234);
	khost::set_reg(kBase + 0x2C, 0x40000000);
	crv_clk_journal_clear();
	ASSERT_EQ(khost::system_suspend(), 0);
	vyr_xdma_cmd_status st;
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = khost::phys_alloc(4096);
	req.u32ByteCount = 64;
	// While suspended, transfers and ioctls answer -4.
	EXPECT_EQ(KER_XDMA_FillRect(&req), -4);
	khost::expect_in_bursts("PMI Suspend HW !!!!!\n", [&] {	/* any caller, in a loop */
		for (int i = 0; i < 25; i++)
			EXPECT_EQ(khost::ioctl(f, KXDMA_IO_GET_COMMAND_STATUS, (unsigned long)&st), -4);
	});
	// Cleared so only the resume can bring them back.
	khost::set_reg(kBase + 0x0C, 0);
	khost::set_reg(kBase + 0x2C, 0);
	khost::clear_journal();
	ASSERT_EQ(khost::system_resume(), 0);
	auto ev = clocks();
	// Four events: the first and last on one clock, the middle two on another, which goes to 0 and
	// then 1.
	ASSERT_EQ(ev.size(), 4u);
	EXPECT_EQ(ev[0].id, 0x8843u);
	EXPECT_EQ(ev[0].value, 0u);
	EXPECT_EQ(ev[1].id, 0x8043u);
	EXPECT_EQ(ev[2].id, 0x8043u);
	EXPECT_EQ(ev[2].value, 1u);
	EXPECT_EQ(ev[3].id, 0x8843u);
	EXPECT_EQ(khost::reg(kBase + 0x0C), 0x1234u);
	EXPECT_EQ(khost::reg(kBase + 0x2C), 0x40000000u);
	for (auto &w : writes())
		EXPECT_NE(w.first, 0x20u) << "resume must not start the engine";
	// The engine works again once resumed.
	EXPECT_EQ(KER_XDMA_FillRect(&req), 0);
	khost::close(f);
}

TEST_F(Xdma, SuspendWithAListRunningStopsTheWatchdogUntilResume)
{
	// Scale 100: the 80 ms sleep below is 8 s of kernel time.
	khost::set_time_scale(100);
	load();
	m.policy = Policy::NeverDone;
	/* 64 MiB commands: 3.2 s of watchdog each, past suspend's 2 s wait for the engine. */
	vyr_xdma_cmd cmds[1] = {{0x10000000, 0x20000000, 0x4000000}};
	ASSERT_EQ(KER_XDMA_CMD(cmds, 1), 0);
	ASSERT_EQ(khost::system_suspend(), 0);
	crv_clk_journal_clear();
	// Starts counted after suspend; none may be added while gated.
	int starts = m.starts;
	std::this_thread::sleep_for(std::chrono::milliseconds(80));	/* 8 s of kernel time */
	for (auto &ev : clocks())
		EXPECT_EQ(ev.reset, 0) << "a clock-gated engine is reset";
	EXPECT_EQ(m.starts, starts);
	m.policy = Policy::Normal;
	ASSERT_EQ(khost::system_resume(), 0);
	/* Watched again: the stuck command is started anew and the list ends. */
	struct file *f = dev();
	vyr_xdma_transfer t = {};
	t.dst_addr = khost::phys_alloc(4096);
	t.byte_count = 64;
	EXPECT_EQ(ioctl_when_free(f, AXIDMA_USER_IO_PHYS, &t), 0);
	// The stuck command started once more after resume, plus this transfer.
	EXPECT_EQ(m.starts, starts + 2);
	khost::close(f);
}

TEST_F(Xdma, ATransferTimingOutOnAnEngineGatedBySuspendIsNotRetried)
{
	khost::set_time_scale(100);
	load();
	m.policy = Policy::NeverDone;
	ST_XDMA_REQUEST req = {};
	req.u64DstAddr = 0x10000000;
	req.u32ByteCount = 0x10000000;	/* 12.8 s of wait, well past suspend's 2 s wait for the engine */
	int ret = 0;
	// The caller blocks in its wait; suspend comes during it, and the call returns -4 with no
	// retry start.
	std::thread caller([&] { ret = KER_XDMA_FillRect(&req); });
	wait_starts(1);
	ASSERT_EQ(khost::system_suspend(), 0);
	caller.join();
	EXPECT_EQ(ret, -4);
	EXPECT_EQ(m.starts, 1);
	ASSERT_EQ(khost::system_resume(), 0);
}

/* ---- debug menu ---- */

TEST_F(Xdma, DebugMenuRunsTestsAndHooks)
{
	load();
	crv_clk_journal_clear();
	type("DRV_XDMA\nFill Test\n");
	// The fill test programs the destination low word and sets the destination's high bit in 0x2C.
	EXPECT_EQ(khost::reg(kBase + 0x04), 0x07000000u);
	EXPECT_EQ(khost::reg(kBase + 0x2C) >> 30, 1u);
	EXPECT_EQ(count("AXI DMA Success!\n"), 1u);
	// A second suspend in a row is refused, and outside standby no clock changes.
	type("Ker_Suspend Test\nKer_Suspend Test\n");
	EXPECT_EQ(count("Suspend twice or not resume yet.\n"), 1u);
	EXPECT_TRUE(clocks().empty()) << "no clock change outside standby";
	type("Ker_Resume Test\nKer_Resume Test\n");
	EXPECT_EQ(count("Not suspend before resume.\n"), 1u);
	// The copy test reads source, destination and length lines; 256 is logged as 0x100.
	type("Ker_Copy Test\n4096\n8192\n256\n");
	EXPECT_EQ(khost::reg(kBase + 0x00), 4096u);
	EXPECT_EQ(khost::reg(kBase + 0x04), 8192u);
	EXPECT_EQ(count("Copy 0x100 in "), 1u);
	type("Ker_CMDMode Test\n2\n");
	// The command-mode test with two commands raises the success count to 3.
	EXPECT_EQ(count("AXI DMA Success!\n"), 3u);
	type("Set Dbg Mask\n3\n");
	// The log shows the mask the driver ends up with, which differs from the value typed.
	EXPECT_EQ(count("g_XDMADbgMask = 15\n"), 1u);
	type("Set Dbg Mask\n0xFFFFFFFF\n");
	EXPECT_EQ(count("g_XDMADbgMask = 0\n"), 1u);
}

class XdmaNoNode : public Xdma {
protected:
	void SetUp() override
	{
		// Set before the base SetUp, which is where it is read.
		no_node = true;
		Xdma::SetUp();
	}
};

TEST_F(XdmaNoNode, StartUpWithoutItsDeviceTreeNodeLeavesNothingBehind)
{
	load();
	// The driver loads with errors logged, creates no device file, and its operations refuse with
	// -22.
	EXPECT_EQ(count(">>>error node not found\n"), 1u);
	EXPECT_EQ(count("can't request IRQ for crkxdma\n"), 1u);
	EXPECT_EQ(count("driver loaded > ERROR !!!\r\n"), 1u);
	EXPECT_EQ(khost::open("crkxdma"), nullptr);
	ST_XDMA_REQUEST req = {};
	EXPECT_EQ(KER_XDMA_FillRect(&req), -22);
}

} // namespace
