// The host kernel's own rules, where drivers depend on them.
#include "khost/gtest.hpp"
#include "khost/oracle.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest-spi.h>

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
extern int ks_timer_ctx;
void ks_init(void);
unsigned long ks_wait_done(unsigned long timeout);
void ks_complete(void);
int ks_down(void);
int ks_down_trylock(void);
void ks_up(void);
void ks_sleep_under_spinlock(void);
void ks_lock_plain(void);
long ks_wait_flag(long timeout);
void ks_set_flag(void);
unsigned long ks_copy_in(void *dst, const void *src, unsigned long n);
int ks_run_and_stop_thread(void);
void ks_arm_timer(unsigned long delay);
void ks_disarm_timer(void);
void *ks_map(phys_addr_t addr, size_t size);
void ks_unmap(void *p);
void ks_write(void *base, u32 off, u32 val);
u32 ks_read(void *base, u32 off);
void *ks_leak(void);
void ks_free(void *p);
int ks_misc_register(void);
int ks_file_capable(struct file *f, int cap);
int ks_capable(int cap);
void ks_misc_deregister(void);
phys_addr_t ks_page_phys(void);
int ks_fb_register(void);
void ks_fb_unregister(void);
extern int ks_fb_set_par_calls, ks_fb_pans;
#include "khost/fb.h"
#include "khost/dmabuf.h"
#include "khost/extra.h"
int ks_export(void);
u64 ks_import(int fd, struct device *dev);
extern int ks_buf_released;
extern int ks_vma_closes;
int ks_out_fence(void);
void ks_signal_fence(void);
}

namespace {

class Bed : public khost::KernelTest {
protected:
	void SetUp() override { ks_init(); }
};

// Two completes bank two counts, so both short waits return nonzero at once. The third wait finds
// none left and must run out its whole timeout, returning 0.
TEST_F(Bed, CompletionsCountEveryComplete)
{
	ks_complete();
	ks_complete();
	EXPECT_GT(ks_wait_done(10), 0u);
	EXPECT_GT(ks_wait_done(10), 0u);
	/* 2500 jiffies (10 s of kernel time) cost a tenth of a second here. */
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(ks_wait_done(2500), 0u);
	EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// The semaphore starts with two counts: one down and one trylock take them, and the next trylock
// fails with 1. With a signal pending, a blocking down gives -EINTR instead of sleeping. After one
// up the down succeeds again, and the last two ups return both counts.
TEST_F(Bed, SemaphoresCountAndDownInterruptibleSeesSignals)
{
	EXPECT_EQ(ks_down(), 0);
	EXPECT_EQ(ks_down_trylock(), 0);
	EXPECT_EQ(ks_down_trylock(), 1);
	khost::set_signal_pending(khost_current(), true);
	EXPECT_EQ(ks_down(), -EINTR);
	khost::set_signal_pending(khost_current(), false);
	ks_up();
	EXPECT_EQ(ks_down(), 0);
	ks_up();
	ks_up();
}

TEST_F(Bed, SleepingWithASpinlockHeldIsAFault)
{
	ks_sleep_under_spinlock();
	khost::expect_faults({"sleeping call mutex_lock in atomic context (spinlock)"});
}

// Each expected text takes one fault: a text no fault holds fails the test,
// and a fault nobody expected stays to be reported.
TEST_F(Bed, ExpectedFaultsAreTakenOneEachAndNoOther)
{
	// Two identical faults are raised, but the pattern list takes only one of them. The unmatched
	// "WARN_ON" text fails the expectation. report_faults then reports the fault that is left, and
	// after that the list is empty.
	ks_sleep_under_spinlock();
	ks_sleep_under_spinlock();
	EXPECT_NONFATAL_FAILURE((khost::expect_faults({"mutex_lock", "WARN_ON"})), "no kernel fault holds \"WARN_ON\"");
	EXPECT_NONFATAL_FAILURE(khost::report_faults(), "kernel fault: sleeping call mutex_lock");
	EXPECT_TRUE(khost::faults().empty());
}

TEST_F(Bed, ALockSharedWithAnInterruptMustBeTakenWithInterruptsOff)
{
	// Taken only from interrupt context so far, the lock raises no fault. Taking it in process
	// context with interrupts enabled is what breaks the rule.
	khost::run_in_irq([] { ks_lock_plain(); });
	EXPECT_TRUE(khost::faults().empty());
	ks_lock_plain();	/* process context, interrupts on */
	khost::expect_faults({"taken in interrupt context and elsewhere with interrupts on"});
}

TEST_F(Bed, WaitEventTimeoutReportsWhatIsLeft)
{
	// No waker exists yet, so the 25-jiffy wait times out and returns 0.
	EXPECT_EQ(ks_wait_flag(25), 0);	/* timed out */
	std::thread waker([] {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		ks_set_flag();
	});
	// 250 * 60 jiffies is a minute of kernel time. Because the waker sets the flag after 5 ms, the
	// remainder must land between 1 and 14999.
	long left = ks_wait_flag(250 * 60);
	waker.join();
	EXPECT_GE(left, 1);
	EXPECT_LT(left, 250 * 60);
	EXPECT_GE(ks_wait_flag(0), 1);	/* already true: at least 1 */
}

TEST_F(Bed, UserCopiesFaultAndZeroFill)
{
	u32 src = 0x12345678, dst = 0;
	// The result is the count of bytes not copied, so 0 means all 4 arrived. Each failing copy
	// reports all 4 bytes as missed and zero-fills the destination, even one that held 1
	// beforehand.
	EXPECT_EQ(ks_copy_in(&dst, &src, 4), 0u);
	EXPECT_EQ(dst, 0x12345678u);
	EXPECT_EQ(ks_copy_in(&dst, nullptr, 4), 4u);
	EXPECT_EQ(dst, 0u);
	khost::poison_user(&src, sizeof(src));
	dst = 1;
	EXPECT_EQ(ks_copy_in(&dst, &src, 4), 4u);
	EXPECT_EQ(dst, 0u);
	u32 other = 5;
	// One more copy is allowed to succeed, so the first copy below returns 0 and the second misses
	// all 4 bytes.
	khost::fail_user_copy_after(1);
	EXPECT_EQ(ks_copy_in(&dst, &other, 4), 0u);
	EXPECT_EQ(ks_copy_in(&dst, &other, 4), 4u);
}

TEST_F(Bed, ConfinedUserMemoryIsTheUserBuffersOnly)
{
	// The test checks that the buffer lies below 2 GiB before it relies on the buffer for user
	// memory.
	auto *buf = static_cast<char *>(khost::user_alloc(16));
	ASSERT_LT((uintptr_t)buf, 0x80000000ull);
	memcpy(buf, "0123456789abcdef", 16);
	u32 host = 7, dst = 1;
	khost::confine_user();
	EXPECT_EQ(ks_copy_in(&dst, &host, 4), 4u) << "host memory is no user memory any more";
	EXPECT_EQ(dst, 0u);
	char out[8];
	// From buf + 12 only 4 of the 16 bytes remain. "cdef" arrives, the other 4 bytes come back
	// zeroed, and 4 is returned as not copied.
	EXPECT_EQ(ks_copy_in(out, buf + 12, 8), 4u) << "the copy stops where the buffer's pages end";
	EXPECT_EQ(memcmp(out, "cdef\0\0\0\0", 8), 0);
	// ~0ul plus 2 wraps past the top of the address space, and 1 << 48 lies above any user
	// address. Both ranges are refused outright.
	EXPECT_EQ(ks_copy_in(out, (const void *)~0ul, 2), 2u) << "a range that wraps";
	EXPECT_EQ(ks_copy_in(out, (const void *)(1ul << 48), 2), 2u) << "kernel addresses";
}

TEST_F(Bed, TheLogKeepsItsNewestMegabyte)
{
	khost::set_log_echo(false);
	// Each line is 69 bytes, so 20000 lines make 1,380,000 bytes, more than the 1,048,576 kept.
	// The oldest lines fall out and the newest stay.
	for (int i = 0; i < 20000; i++)
		printk("line %05d of a kernel that logs more than a megabyte of text in all\n", i);
	std::string text = khost::log();
	EXPECT_LE(text.size(), 1u << 20);
	EXPECT_EQ(text.find("line 00000 "), std::string::npos);
	EXPECT_NE(text.find("line 19999 "), std::string::npos);
}

TEST_F(Bed, KernelFileNamesStayInsideTheTestsFolder)
{
	// The ".." components can never climb above the file root, so this name resolves to x.raw
	// directly under file_root().
	struct file *f = filp_open("/../../dump/../../x.raw", O_CREAT | O_WRONLY, 0600);
	ASSERT_FALSE(IS_ERR(f));
	filp_close(f, nullptr);
	struct stat st;
	EXPECT_EQ(stat((khost::file_root() + "/x.raw").c_str(), &st), 0);
}

TEST_F(Bed, KthreadStopWakesTheThreadAndReturnsItsResult)
{
	EXPECT_EQ(ks_run_and_stop_thread(), 42);
}

TEST_F(Bed, TimersFireInTimerContextWhereSleepingIsAFault)
{
	// The timer fires after 5 jiffies and completes the same completion that ks_wait_done waits
	// on. Disarming it is followed by the expected msleep fault, which was raised in timer
	// context.
	ks_arm_timer(5);
	EXPECT_GT(ks_wait_done(2500), 0u);
	EXPECT_EQ(ks_timer_ctx, 1);
	ks_disarm_timer();
	khost::expect_faults({"msleep in atomic context (timer)"});
}

TEST_F(Bed, RegisterWindowsJournalWritesAndRunHooks)
{
	// The 64 KiB window covers 0xfc0d0000 to 0xfc0dffff. The write hook at offset 0xb000 stores
	// the value with bit 0 cleared, so writing 3 reads back as 2. The read hook at offset 8 ORs
	// 0x40000000 into the stored 0.
	khost::add_regs(0xfc0d0000, 0x10000);
	khost::on_write(0xfc0db000, [](phys_addr_t, uint64_t v, uint64_t &stored) { stored = v & ~1ull; });
	khost::on_read(0xfc0d0008, [](phys_addr_t, uint64_t stored) { return stored | 0x40000000; });
	void *base = ks_map(0xfc0d0000, 0x10000);
	ASSERT_NE(base, nullptr);
	ks_write(base, 0x100, 7);
	ks_write(base, 0xb000, 3);
	EXPECT_EQ(ks_read(base, 0xb000), 2u);
	EXPECT_EQ(ks_read(base, 0x8), 0x40000000u);
	// Only the two writes appear in the journal: the reads through the hooks add no entries.
	auto j = khost::journal();
	ASSERT_EQ(j.size(), 2u);
	EXPECT_EQ(j[0].addr, 0xfc0d0100u);
	EXPECT_EQ(j[0].value, 7u);
	EXPECT_EQ(j[1].addr, 0xfc0db000u);
	EXPECT_EQ(khost::reg(0xfc0d0100), 7u);
	EXPECT_EQ(ks_map(0x12340000, 4), nullptr);	/* nothing there */
	ks_unmap(base);
}

// A toy engine: a source at 0x10, a length at 0x14, start bit 0 of 0x0.
TEST_F(Bed, TheAccessOracleFlagsWhatAStartedEngineWouldReachOutsideTheCallers)
{
	namespace o = khost::oracle;
	khost::add_regs(0xfc0e0000, 0x100);
	// The callback runs when bit 1 is written to the register at 0xfc0e0000. It reports one read
	// access built from whatever the source and length registers hold at that moment.
	o::on_start("toy", 0xfc0e0000, 1, [](uint64_t, o::Accesses &out) {
		out.push_back({khost::reg(0xfc0e0010), khost::reg(0xfc0e0014), false, "toy source"});
	});
	phys_addr_t mine = khost::phys_alloc(0x2000);
	void *base = ks_map(0xfc0e0000, 0x100);
	o::enable(true);
	o::allow(mine, 0x1000, "first page");
	o::allow(mine + 0x1000, 0x1000, "second page");
	// Casting to u32 drops the high bits of mine, so the engine's source lies outside both allowed
	// pages. That yields exactly one finding.
	ks_write(base, 0x10, (u32)mine);	/* the arena lies above 4 GiB: a truncated address */
	ks_write(base, 0x14, 0x2000);
	ks_write(base, 0x0, 1);
	ASSERT_EQ(o::findings().size(), 1u);
	khost::expect_faults({"toy source"});
	EXPECT_TRUE(o::findings().empty()) << "a finding goes with its fault";
	// The two adjacent allowances together cover all 0x2000 bytes, so a range that spans both
	// pages passes. Shifting the start by 1 leaves the last byte outside them.
	EXPECT_EQ(o::check("toy", {{mine, 0x2000, false, "both pages"}}), 0);
	EXPECT_EQ(o::check("toy", {{mine + 1, 0x2000, false, "one byte past"}}), 1);
	EXPECT_EQ(o::check("toy", {{~0ull - 4, 0x10, false, "wrapping"}}), 1);
	o::allow_all(true);
	EXPECT_EQ(o::check("toy", {{0, 0x10, true, "anything, with CAP_SYS_RAWIO"}}), 0);
	o::enable(false);
	// The two check() findings are still waiting as faults after the oracle is turned off.
	// Expecting them here takes them both.
	khost::expect_faults({"one byte past", "wrapping"});
	ks_unmap(base);
}

TEST_F(Bed, LeftoversAreReported)
{
	void *p = ks_leak();
	void *regs_before = nullptr;
	(void)regs_before;
	auto l = khost::leaks();
	ASSERT_EQ(l.size(), 1u);
	// The leak report names the 24 bytes that ks_leak allocated. The two frees that follow are
	// what raise the "freed twice" fault.
	EXPECT_EQ(l[0], "allocation of 24 bytes");
	ks_free(p);
	ks_free(p);	/* twice */
	khost::expect_faults({"freed twice"});
}

TEST_F(Bed, MiscDevicesOpenIoctlAndMmapLikeUserSpace)
{
	ASSERT_EQ(khost::load_module("khost_selftest_mod"), 0);
	ASSERT_EQ(ks_misc_register(), 0);
	EXPECT_GE(ks_page_phys(), 0x100000000ull);	/* above 4 GiB */
	struct file *f = khost::open("ksdev");
	ASSERT_NE(f, nullptr);
	// The open file holds a reference on the module, so unloading fails until khost::close.
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), -EAGAIN);	/* open file holds it */
	u32 v = 1;
	// The value goes from 1 to 11 with command 10, then to 12 with command 1 through the compat
	// path. A null argument makes the copy fail with -EFAULT.
	EXPECT_EQ(khost::ioctl(f, 10, (unsigned long)&v), 0);
	EXPECT_EQ(v, 11u);
	EXPECT_EQ(khost::compat_ioctl(f, 1, (unsigned long)&v), 0);
	EXPECT_EQ(v, 12u);
	EXPECT_EQ(khost::ioctl(f, 1, 0), -EFAULT);
	int err = 0;
	auto *m = static_cast<u32 *>(khost::mmap(f, 4096, 0, &err));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(*m, 0xfeedf00du);
	// The device maps only one page and reads back 0xfeedf00d there, so a two-page mapping is
	// refused.
	EXPECT_EQ(khost::mmap(f, 8192, 0, &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(ks_vma_closes, 0);
	EXPECT_EQ(khost::munmap(m), 0);
	EXPECT_EQ(ks_vma_closes, 1);	/* the area's close runs at munmap */
	khost::close(f);
	ks_misc_deregister();
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), 0);
}

TEST_F(Bed, CapabilitiesFollowTheOpenerAndMappingsAreJournalled)
{
	ASSERT_EQ(khost::load_module("khost_selftest_mod"), 0);
	ASSERT_EQ(ks_misc_register(), 0);
	struct file *root = khost::open("ksdev");
	// root was opened with the full starting rights. From here on the current task holds only
	// CAP_SYS_ADMIN, and that is what user is opened with.
	khost::set_caps(khost::cap_bit(CAP_SYS_ADMIN));
	struct file *user = khost::open("ksdev", O_RDONLY);
	EXPECT_TRUE(ks_file_capable(root, CAP_SYS_RAWIO));	/* handed on, it keeps its opener's rights */
	EXPECT_FALSE(ks_file_capable(user, CAP_SYS_RAWIO));
	EXPECT_TRUE(ks_file_capable(user, CAP_SYS_ADMIN));
	EXPECT_FALSE(ks_capable(CAP_SYS_RAWIO));
	khost::set_caps(khost::kAllCaps);
	int err = 0;
	EXPECT_EQ(khost::mmap(user, 4096, 0, &err), nullptr);	/* shared and writable on a read-only file */
	EXPECT_EQ(err, -EACCES);
	khost::clear_mappings();
	// With the extra false argument the mapping succeeds on the read-only file. The recorded
	// mapping shows the device page with both write flags clear.
	void *m = khost::mmap(user, 4096, 0, &err, false);
	EXPECT_NE(m, nullptr);
	khost::munmap(m);
	auto maps = khost::mappings();
	ASSERT_EQ(maps.size(), 1u);
	EXPECT_EQ(maps[0].phys, ks_page_phys());
	EXPECT_EQ(maps[0].vm_flags & (VM_WRITE | VM_MAYWRITE), 0u);
	khost::close(user);
	khost::close(root);
	ks_misc_deregister();
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), 0);
}

TEST_F(Bed, SymbolGetFindsOnlyGplExportsAndKmallocIsLinearMemory)
{
	static int plain, gpl;
	// The false argument registers the symbol as a non-GPL export, which __symbol_get refuses and
	// logs. The other symbol is found, and its reference is dropped by __symbol_put.
	khost::add_symbol("ks_plain", &plain, false);
	khost::add_symbol("ks_gpl", &gpl);
	EXPECT_EQ(__symbol_get("ks_plain"), nullptr);
	EXPECT_NE(khost::log().find("failing symbol_get of non-GPLONLY symbol ks_plain.\n"), std::string::npos);
	EXPECT_EQ(__symbol_get("ks_gpl"), &gpl);
	__symbol_put("ks_gpl");
	char *k = static_cast<char *>(kmalloc(100, GFP_KERNEL));
	int local = 0;
	// Only the 100 bytes kmalloc returned count as linear memory: k + 100 and stack addresses do
	// not.
	EXPECT_TRUE(virt_addr_valid(k + 99));
	EXPECT_FALSE(virt_addr_valid(k + 100));
	EXPECT_FALSE(virt_addr_valid(&local));
	kfree(k);
}

TEST_F(Bed, FramebuffersGoThroughTheCoreChecks)
{
	ASSERT_EQ(khost::load_module("khost_selftest_mod"), 0);
	ASSERT_EQ(ks_fb_register(), 0);
	struct file *f = khost::open("fb0");
	ASSERT_NE(f, nullptr);
	fb_var_screeninfo var = {};
	ASSERT_EQ(khost::ioctl(f, FBIOGET_VSCREENINFO, (unsigned long)&var), 0);
	EXPECT_EQ(var.yres_virtual, 32u);

	var.bits_per_pixel = 16;	/* refused by check_var */
	EXPECT_EQ(khost::ioctl(f, FBIOPUT_VSCREENINFO, (unsigned long)&var), -EINVAL);
	var.bits_per_pixel = 32;
	// From the pan limits below, yres is 16, so a virtual height of 8 is smaller than the visible
	// height. set_par stays uncalled for both refused settings.
	var.yres_virtual = 8;		/* the core refuses what check_var let through */
	EXPECT_EQ(khost::ioctl(f, FBIOPUT_VSCREENINFO, (unsigned long)&var), -EINVAL);
	EXPECT_EQ(ks_fb_set_par_calls, 0);
	var.yres_virtual = 48;
	EXPECT_EQ(khost::ioctl(f, FBIOPUT_VSCREENINFO, (unsigned long)&var), 0);
	EXPECT_EQ(ks_fb_set_par_calls, 1);

	var.yoffset = 32;
	EXPECT_EQ(khost::ioctl(f, FBIOPAN_DISPLAY, (unsigned long)&var), 0);
	// The largest valid offset is yres_virtual 48 minus yres 16, which is 32, so 33 is refused.
	var.yoffset = 33;	/* beyond yres_virtual - yres */
	EXPECT_EQ(khost::ioctl(f, FBIOPAN_DISPLAY, (unsigned long)&var), -EINVAL);
	EXPECT_EQ(ks_fb_pans, 2);	/* one from set_var, one pan */

	// The compat layout is 68 bytes, and its buffer is placed below 4 GiB as a 32-bit caller's
	// would be.
	static_assert(sizeof(fb_fix_screeninfo32) == 68);
	auto *fix32 = static_cast<fb_fix_screeninfo32 *>(khost::compat_alloc(sizeof(fb_fix_screeninfo32)));
	ASSERT_LT((uintptr_t)fix32, 0x100000000ull);
	ASSERT_EQ(khost::compat_ioctl(f, FBIOGET_FSCREENINFO, (unsigned long)fix32), 0);
	EXPECT_STREQ(fix32->id, "ks_fb");
	EXPECT_EQ(fix32->smem_len, 4 * 4096u);
	// The private command 0xc801 has a native handler returning 7 but no compat one. FBIOBLANK is
	// refused with -EINVAL.
	EXPECT_EQ(khost::ioctl(f, 0xc801, 0), 7);
	EXPECT_EQ(khost::compat_ioctl(f, 0xc801, 0), -ENOIOCTLCMD);
	EXPECT_EQ(khost::ioctl(f, FBIOBLANK, 0), -EINVAL);

	int err = 0;
	EXPECT_NE(khost::mmap(f, 4 * 4096, 0, &err), nullptr);
	// Offset 4 pages plus one page ends past the 16 KiB of screen memory, so that mapping is
	// refused.
	EXPECT_EQ(khost::mmap(f, 4096, 4, &err), nullptr);
	khost::close(f);
	ks_fb_unregister();
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), 0);
}

// A console bound to a framebuffer pins its driver's module until the
// framebuffer is unregistered, which lets the console go.
TEST_F(Bed, BoundConsolePinsTheModuleUntilItsFramebufferGoes)
{
	ASSERT_EQ(khost::load_module("khost_selftest_mod"), 0);
	ASSERT_EQ(ks_fb_register(), 0);
	ASSERT_EQ(khost::fb_console_bind(0), 0);
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), -EAGAIN);
	ks_fb_unregister();
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), 0);
}

TEST_F(Bed, DmaBufsLiveUntilTheirLastDescriptorCloses)
{
	ASSERT_EQ(khost::load_module("khost_selftest_mod"), 0);
	int fd = ks_export();
	ASSERT_GE(fd, 0);
	// The exported dma-buf keeps a reference on its module until its last descriptor closes.
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), -EAGAIN);	/* the buffer pins its exporter */
	struct device dev = {};
	EXPECT_GE(ks_import(fd, &dev), 0x100000000ull);
	int err = 0;
	EXPECT_NE(khost::mmap(khost::fd_file(fd), 2 * 4096, 0, &err), nullptr);
	// The buffer is 2 pages, so a page at page offset 2 lies past its end.
	EXPECT_EQ(khost::mmap(khost::fd_file(fd), 4096, 2, &err), nullptr);	/* beyond the end */
	EXPECT_EQ(err, -EINVAL);
	EXPECT_EQ(ks_buf_released, 0);
	EXPECT_EQ(khost::close_fd(fd), 0);
	EXPECT_EQ(ks_buf_released, 1);
	// The first close releases the buffer. The second finds the descriptor already gone and
	// returns -EBADF.
	EXPECT_EQ(khost::close_fd(fd), -EBADF);
	EXPECT_EQ(khost::unload_module("khost_selftest_mod"), 0);
}

TEST_F(Bed, CoherentMemoryKeepsOldContentsWithoutAKernelMappingAndMapsOnlyWithinItself)
{
	struct device dev = {};
	dma_addr_t h = 0;
	auto *mapped = (uint8_t *)dma_alloc_attrs(&dev, 8192, &h, GFP_KERNEL, 0);
	auto *bare = (uint8_t *)dma_alloc_attrs(&dev, 8192, &h, GFP_KERNEL, DMA_ATTR_NO_KERNEL_MAPPING);
	ASSERT_TRUE(mapped && bare);
	EXPECT_EQ(mapped[100], 0);
	EXPECT_NE(bare[100], 0);	/* dma-direct skips the zeroing */

	struct vm_area_struct vma = {};
	vma.vm_start = 0x7f0000000000UL;
	vma.vm_end = vma.vm_start + 4096;
	// The vma starts at page 1 of the 2-page buffer, so one page fits. Extending it to two pages
	// runs past the buffer's end, giving -ENXIO.
	vma.vm_pgoff = 1;
	EXPECT_EQ(dma_mmap_coherent(&dev, &vma, bare, h, 8192), 0);
	vma.vm_end += 4096;	/* one page past the end */
	EXPECT_EQ(dma_mmap_coherent(&dev, &vma, bare, h, 8192), -ENXIO);
	dma_free_attrs(&dev, 8192, bare, h, DMA_ATTR_NO_KERNEL_MAPPING);
	dma_free_coherent(&dev, 8192, mapped, virt_to_phys(mapped));
}

TEST_F(Bed, OutFencesSignalFromInterruptsAndWaitersWake)
{
	int fd = ks_out_fence();
	struct dma_fence *f = sync_file_get_fence(fd);
	ASSERT_NE(f, nullptr);
	EXPECT_FALSE(dma_fence_is_signaled(f));
	// With no signal yet, a 5-jiffy wait times out and returns 0.
	EXPECT_EQ(dma_fence_wait_timeout(f, true, 5), 0);
	std::thread irq([] {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		// Signalling from interrupt context after 2 ms wakes the waiter blocked in the 2500-jiffy
		// wait.
		khost::run_in_irq([] { ks_signal_fence(); });
	});
	EXPECT_GT(dma_fence_wait_timeout(f, true, 2500), 0);
	irq.join();
	EXPECT_TRUE(dma_fence_is_signaled(f));
	dma_fence_put(f);
	EXPECT_EQ(khost::close_fd(fd), 0);
}

} // namespace
