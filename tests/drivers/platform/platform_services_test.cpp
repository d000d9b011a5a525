// The platform stand-in as the graphics components use it: debug menus fed
// through debugfs, power hooks around system sleep, the vsync interrupt,
// memory-layout regions, and everything forgotten when its owner unloads.
#include "khost/gtest.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include "crv_platform.h"
#include "crv_platform_internal.h"
void khost_module_register(struct module *m);
}

namespace {

std::vector<std::string> events;
// Shared, ordered record of which handlers ran and with what; tests compare it whole, and SetUp
// clears it before each test.
std::mutex events_lock;

void note(const std::string &e)
{
	// Handlers can append from the interrupt path and from the menu's own context while the test
	// thread reads, so every access takes the lock.
	std::lock_guard<std::mutex> g(events_lock);
	events.push_back(e);
}

// Returns a copy taken under the lock, so a comparison never races with a handler that is still
// appending.
std::vector<std::string> noted()
{
	std::lock_guard<std::mutex> g(events_lock);
	return events;
}

// Each test calls load() itself, so module parameters and device-tree nodes set beforehand are
// seen at load time. TearDown always unloads, so a test that unloads crv_platform on its own must
// load it again.
class Platform : public khost::KernelTest {
protected:
	// Only events is reset; the atomics further down keep their values from earlier tests.
	void SetUp() override { events.clear(); }
	void load() { ASSERT_EQ(khost::load_module("crv_platform"), 0); }
	void TearDown() override
	{
		// EXPECT rather than ASSERT, so a failed unload is reported and the base TearDown still
		// runs.
		EXPECT_EQ(khost::unload_module("crv_platform"), 0);
		khost::KernelTest::TearDown();
	}
	// Types lines on the debug console and waits until the menu wants more.
	void type(const std::string &lines)
	{
		ASSERT_EQ(khost::debugfs_write("crv_platform/menu", lines), 0);
		// Without this wait, the next read or write could see the menu before every typed line has
		// been consumed.
		crv_dbg_wait_idle();
	}
	std::string menu()
	{
		// menu() waits too, so two calls in one expression both see the settled state.
		crv_dbg_wait_idle();
		return khost::debugfs_read("crv_platform/menu");
	}
};

/* ---- a component's menu, as the components declare theirs ---- */

int set_color(u32 *)
{
	// Goes to the kernel log, where the navigation test looks for it.
	printk("Fill Color ? ");
	// Blocks until the operator types a line; "0x20" arrives as 32, and a line that is not a
	// number arrives as 0.
	u32 color = DRV_DBG_GetNumber();
	note("color " + std::to_string(color));
	return 0;
}

int set_name(u32 *)
{
	char name[16];
	// With a 16-byte buffer, "osd_plane_name_too_long" comes back as its first 15 characters, and
	// n is 15.
	int n = DRV_DBG_GetString(name, sizeof(name));
	note("name " + std::string(name) + " " + std::to_string(n));
	return 0;
}

int copy_args(u32 *args)
{
	// args holds the answers to the action's declared prompts, in order; a non-numeric answer
	// becomes 0.
	note("args " + std::to_string(args[0]) + " " + std::to_string(args[1]));
	note(in_interrupt() ? "in interrupt" : "in process context");
	// The platform logs this value as "Copy returned -22".
	return -22;
}

const ST_DRV_DBG_MENU_ACTION act_color = {set_color, {nullptr, nullptr}, {}};
const ST_DRV_DBG_MENU_ACTION act_name = {set_name, {nullptr, nullptr}, {}};
// The second field lists up to two prompts; nullptr in both means no argument is asked before the
// handler runs.
const ST_DRV_DBG_MENU_ACTION act_copy = {copy_args, {"Src ? \n", "Len ? \n"}, {}};

// Ends with a DRV_DBG_MENU_END entry. It serves both as a submenu of top_menu and as a top-level
// menu of its own.
const ST_DRV_DBG_MENU_ENTRY sub_menu[] = {
	{DRV_DBG_MENU_ACTION, 0, "Set Name", &act_name},
	{DRV_DBG_MENU_END, 0, nullptr, nullptr},
};

// Items are numbered from 1 in the order listed, and 0 is "..", so "3" selects Copy.
const ST_DRV_DBG_MENU_ENTRY top_menu[] = {
	{DRV_DBG_MENU_ACTION, 0, "Fill Color", &act_color},
	{DRV_DBG_MENU_SUBMENU, 0, "Names", sub_menu},
	{DRV_DBG_MENU_ACTION, 0, "Copy", &act_copy},
	{DRV_DBG_MENU_END, 0, nullptr, nullptr},
};

TEST_F(Platform, MenuRecordsHaveTheLayoutTheModulesExchange)
{
	// Pins the record layouts the modules exchange: an entry is 24 bytes, an action 56, and the
	// second prompt sits at offset 16.
	EXPECT_EQ(sizeof(ST_DRV_DBG_MENU_ENTRY), 24u);
	EXPECT_EQ(sizeof(ST_DRV_DBG_MENU_ACTION), 56u);
	EXPECT_EQ(offsetof(ST_DRV_DBG_MENU_ACTION, pszArgPrompt[1]), 16u);
	EXPECT_EQ(sizeof(ST_KER_PMI_OPS), 112u);
	EXPECT_EQ(offsetof(ST_KER_PMI_OPS, pfSuspend), 16u);
	EXPECT_EQ(offsetof(ST_KER_PMI_OPS, pfResume), 24u);
	// Loaded only so that TearDown's unload succeeds.
	load();
}

TEST_F(Platform, OperatorNavigatesMenusAndFeedsHandlers)
{
	load();
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Test", top_menu), 0);
	// Each registered name appears at the root as a submenu, numbered in registration order.
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "DRV_OTHER", sub_menu), 0);
	EXPECT_EQ(menu(), "menu: /\n  1 Ker_Test >\n  2 DRV_OTHER >\nwaiting for: command\n");

	// Selects by number; a line that matches an item's label, as "Names" later, selects it too.
	type("1\n");
	EXPECT_EQ(menu(), "menu: /Ker_Test (level 1)\n  0 ..\n  1 Fill Color\n  2 Names >\n  3 Copy\n"
			  "waiting for: command\n");
	type("1\n");
	// Fill Color's handler is now blocked in DRV_DBG_GetNumber, so the menu reports that it waits
	// for a number.
	EXPECT_EQ(menu().substr(menu().rfind("waiting")), "waiting for: number\n");
	type("0x20\n");
	// Enters Names, picks Set Name, then gives the name that gets cut to 15 characters.
	type("Names\n1\nosd_plane_name_too_long\n");
	EXPECT_EQ(noted(), (std::vector<std::string>{"color 32", "name osd_plane_name_ 15"}));
	EXPECT_NE(khost::log().find("Fill Color ? "), std::string::npos);

	/* Up to the top, by name into the other menu. */
	type("..\n..\nDRV_OTHER\n");
	// 27 is the length of "menu: /DRV_OTHER (level 1)\n": 7 + 9 + 10 + 1.
	EXPECT_EQ(menu().substr(0, 27), "menu: /DRV_OTHER (level 1)\n");
}

TEST_F(Platform, DeclaredPromptsAreAskedAndHandedToTheHandler)
{
	load();
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Test", top_menu), 0);
	// Enters Ker_Test, picks Copy, answers "Src ? " with 4096 and "Len ? " with "bogus", which
	// becomes 0.
	type("1\n3\n4096\nbogus\n");
	EXPECT_EQ(noted(), (std::vector<std::string>{"args 4096 0", "in process context"}));
	auto log = khost::log();
	EXPECT_NE(log.find("Src ? \n"), std::string::npos);
	EXPECT_NE(log.find("Len ? \n"), std::string::npos);
	EXPECT_NE(log.find("\"bogus\" is not a number, using 0"), std::string::npos);
	EXPECT_NE(log.find("Copy returned -22"), std::string::npos);
}

TEST_F(Platform, UnknownItemsAndEmptyLinesChangeNothing)
{
	load();
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Test", top_menu), 0);
	// Items 7 and 9 are out of range, and the empty line and "nothing" match no item. Only "1"
	// takes effect, leaving the operator in Ker_Test with no handler run.
	type("7\n\nnothing\n1\n9\n");
	// 26 is the length of "menu: /Ker_Test (level 1)\n".
	EXPECT_EQ(menu().substr(0, 26), "menu: /Ker_Test (level 1)\n");
	EXPECT_TRUE(noted().empty());
	EXPECT_EQ(DRV_DBG_Register(4, 0x100000, nullptr, top_menu), -EINVAL);
	EXPECT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Null", nullptr), -EINVAL);
	char buf[4];
	EXPECT_EQ(DRV_DBG_GetString(buf, 0), -EINVAL);
}

TEST_F(Platform, RegisteringANameAgainReplacesItsMenu)
{
	load();
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Test", top_menu), 0);
	type("1\n");
	// Replaces the menu while the operator is inside the old one; the view drops back to the root.
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Test", sub_menu), 0);
	EXPECT_EQ(menu(), "menu: /\n  1 Ker_Test >\nwaiting for: command\n");
	// Ker_Test now holds sub_menu, so "1" then "1" reach Set Name, and "x" gives a length of 1.
	type("1\n1\nx\n");
	EXPECT_EQ(noted(), (std::vector<std::string>{"name x 1"}));
}

/* ---- power hooks ---- */

std::atomic<u32> mode_seen{99};

int osd_suspend(void)
{
	// Captures the mode visible from inside a suspend hook; the test expects standby.
	mode_seen = KER_PMI_Mode();
	note("osd suspend");
	return 0;
}
int osd_resume(void) { note("osd resume"); return 0; }
// A failing suspend is logged with its id but stops neither the system suspend nor this hook's own
// resume.
int gpu_suspend(void) { note("gpu suspend"); return -16; }
int gpu_resume(void) { note("gpu resume"); return 0; }
int xdma_suspend(void) { note("xdma suspend"); return 0; }

TEST_F(Platform, HooksRunInOrderAroundSystemSleepInStandbyMode)
{
	load();
	ST_KER_PMI_OPS osd = {}, gpu = {}, xdma = {};
	osd.pfSuspend = osd_suspend;
	osd.pfResume = osd_resume;
	gpu.pfSuspend = gpu_suspend;
	gpu.pfResume = gpu_resume;
	xdma.pfSuspend = xdma_suspend;
	// Suspend hooks run in ascending order of the fourth argument: osd (10), xdma (21), gpu (22).
	// Resume runs in reverse and skips xdma, which has no pfResume.
	ASSERT_EQ(KER_PMI_Install(56, 17, &gpu, 22, nullptr, nullptr), 0);
	ASSERT_EQ(KER_PMI_Install(55, 17, &osd, 10, nullptr, nullptr), 0);
	ASSERT_EQ(KER_PMI_Install(29, 17, &xdma, 21, nullptr, nullptr), 0);
	EXPECT_EQ(KER_PMI_Mode(), KER_PMI_MODE_NORMAL);

	ASSERT_EQ(khost::system_suspend(), 0);
	EXPECT_EQ(mode_seen.load(), KER_PMI_MODE_STANDBY);
	EXPECT_EQ(KER_PMI_Mode(), KER_PMI_MODE_STANDBY);
	ASSERT_EQ(khost::system_resume(), 0);
	EXPECT_EQ(KER_PMI_Mode(), KER_PMI_MODE_NORMAL);
	EXPECT_EQ(noted(), (std::vector<std::string>{"osd suspend", "xdma suspend", "gpu suspend",
						    "gpu resume", "osd resume"}));
	EXPECT_NE(khost::log().find("suspend hook 56 returned -16"), std::string::npos);
}

TEST_F(Platform, InstallingAnIdAgainReplacesItsHooks)
{
	load();
	ST_KER_PMI_OPS first = {}, second = {};
	first.pfSuspend = gpu_suspend;
	second.pfSuspend = osd_suspend;
	ASSERT_EQ(KER_PMI_Install(55, 17, &first, 10, nullptr, nullptr), 0);
	// Same id 55, so the second install replaces the first and only one hook remains.
	ASSERT_EQ(KER_PMI_Install(55, 17, &second, 10, nullptr, nullptr), 0);
	EXPECT_EQ(crv_pmi_hook_count(), 1u);
	/* By hand, as an operator would through crv_platform/power. */
	ASSERT_EQ(khost::debugfs_write("crv_platform/power", "suspend\n"), 0);
	// A second suspend without a resume in between is refused.
	EXPECT_NE(khost::debugfs_write("crv_platform/power", "suspend\n"), 0);
	ASSERT_EQ(khost::debugfs_write("crv_platform/power", "resume\n"), 0);
	// Only the replacing ops ran; gpu_suspend from the first install never did, and osd_suspend
	// has no paired resume here.
	EXPECT_EQ(noted(), (std::vector<std::string>{"osd suspend"}));
	// Null ops are rejected.
	EXPECT_EQ(KER_PMI_Install(1, 17, nullptr, 1, nullptr, nullptr), -EINVAL);
}

TEST_F(Platform, ClockCallsAreJournaledInOrder)
{
	load();
	// Reset calls are journaled with reset set to 1, and mask calls with reset 0 plus the value.
	KER_CLK_SetClockReset(0x46, 1);
	KER_CLK_SetClockReset(0x10, 1);
	KER_CLK_SetClockMask(0x8844, 0);
	crv_clk_event ev[8];
	// Room for 8 entries, but the call returns the 3 recorded, oldest first.
	ASSERT_EQ(crv_clk_journal(ev, 8), 3);
	EXPECT_EQ(ev[0].reset, 1);
	EXPECT_EQ(ev[0].id, 0x46u);
	EXPECT_EQ(ev[2].reset, 0);
	EXPECT_EQ(ev[2].id, 0x8844u);
	EXPECT_EQ(ev[2].value, 0u);
	// The debugfs file gives the same journal as text, one call per line.
	EXPECT_EQ(khost::debugfs_read("crv_platform/clk"), "reset 0x46 1\nreset 0x10 1\nmask 0x8844 0\n");
}

/* ---- interrupts ---- */

std::atomic<int> vsyncs{0};
std::atomic<int> vsync_outside_interrupt{0};

irqreturn_t vsync_handler(int irq, void *dev)
{
	// Counts any call that arrives on the wrong line, with a device pointer, or with interrupts
	// enabled; each test expects zero.
	if (irq != 50 || dev != nullptr || !irqs_disabled())
		vsync_outside_interrupt++;
	vsyncs++;
	return IRQ_HANDLED;
}

irqreturn_t other_handler(int, void *) { return IRQ_HANDLED; }

TEST_F(Platform, Interrupt50IsRaisedOncePerVsyncWhileRequested)
{
	load();
	ASSERT_EQ(KER_SYS_IRQRequest(50, vsync_handler, 0, "DpVsync", nullptr, 1, nullptr), 0);
	/* At 60 Hz: a tenth of a second of kernel time brings about six. */
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	// Waits up to 5 seconds of wall time for the six vsyncs.
	while (vsyncs < 6 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_GE(vsyncs.load(), 6);
	EXPECT_EQ(vsync_outside_interrupt.load(), 0);
	// A second request for a line already taken is refused, even with the same handler.
	EXPECT_EQ(KER_SYS_IRQRequest(50, vsync_handler, 0, "DpVsync", nullptr, 1, nullptr), -EBUSY);
	ASSERT_EQ(KER_SYS_IRQFree(50, vsync_handler, nullptr, 0), 0);
	int after = vsyncs.load();
	// After the free, 20 ms must pass with no further vsync.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(vsyncs.load(), after);
	// Freeing a line that has no handler gives -ENOENT.
	EXPECT_EQ(KER_SYS_IRQFree(50, vsync_handler, nullptr, 0), -ENOENT);
}

TEST_F(Platform, InterruptsAreRaisedByHandWithTheTimerOff)
{
	ASSERT_EQ(khost::set_param("crv_platform", "vsync_hz", "0"), 0);
	load();
	ASSERT_EQ(KER_SYS_IRQRequest(50, vsync_handler, 0, "DpVsync", nullptr, 1, nullptr), 0);
	ASSERT_EQ(KER_SYS_IRQRequest(51, other_handler, 0, "Other", nullptr, 1, nullptr), 0);
	// A null handler is rejected even though the line is already taken.
	EXPECT_EQ(KER_SYS_IRQRequest(50, nullptr, 0, "DpVsync", nullptr, 1, nullptr), -EINVAL);
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(vsyncs.load(), 0);
	int handlers = 0;
	khost::run_in_irq([&] { handlers = crv_sys_irq_raise(50); });
	EXPECT_EQ(handlers, 1);
	// Writing a line number to crv_platform/irq raises it as well, bringing vsyncs to 2.
	ASSERT_EQ(khost::debugfs_write("crv_platform/irq", "50\n"), 0);
	EXPECT_EQ(vsyncs.load(), 2);
	EXPECT_EQ(vsync_outside_interrupt.load(), 0);
	// Each line of the file gives the irq, its name and how often it was raised.
	EXPECT_NE(khost::debugfs_read("crv_platform/irq").find("50 DpVsync 2\n"), std::string::npos);
	KER_SYS_IRQFree(50, vsync_handler, nullptr, 0);
	KER_SYS_IRQFree(51, other_handler, nullptr, 0);
}

/* ---- memory layout ---- */

TEST_F(Platform, RegionsComeFromParametersAndTheDeviceTree)
{
	ASSERT_EQ(khost::set_param("crv_platform", "regions",
				   "osd:0x140000000:0x2000000,broken,huge:0x0:0x100000000"), 0);
	auto *rm = khost::dt_node(nullptr, "reserved-memory");
	// Two cells each, so every reg value is one 64-bit address and one 64-bit size.
	khost::dt_prop(rm, "#address-cells", {2});
	khost::dt_prop(rm, "#size-cells", {2});
	auto *hdma = khost::dt_node(rm, "hdma@60000000");
	khost::dt_prop_u64(hdma, "reg", {0x60000000, 0x400000});
	khost::dt_prop(hdma, "no-map", {});
	auto *osd_dt = khost::dt_node(rm, "osd@70000000");
	khost::dt_prop_u64(osd_dt, "reg", {0x70000000, 0x1000});
	khost::dt_prop(osd_dt, "no-map", {});
	load();

	crv_mem_info info = {};
	struct crv_mem_node *osd = crv_mem_find_node_by_name("osd");
	ASSERT_NE(osd, nullptr);
	// osd is declared both by parameter and in the device tree; the parameter's start and size are
	// used.
	ASSERT_EQ(crv_mem_alloc_from_contiguous(osd, &info), 0);
	EXPECT_EQ(info.u64Start, 0x140000000ull);	/* the parameter wins */
	EXPECT_EQ(info.u32Size, 0x2000000u);
	ASSERT_EQ(crv_mem_alloc_from_contiguous(crv_mem_find_node_by_name("hdma"), &info), 0);
	EXPECT_EQ(info.u64Start, 0x60000000ull);
	EXPECT_EQ(info.u32Size, 0x400000u);

	EXPECT_EQ(crv_mem_find_node_by_name("gpu"), nullptr);
	EXPECT_EQ(crv_mem_find_node_by_name(nullptr), nullptr);
	EXPECT_EQ(crv_mem_alloc_from_contiguous(nullptr, &info), -EINVAL);
	/* A size the record cannot hold is refused, never cut down. */
	EXPECT_EQ(crv_mem_alloc_from_contiguous(crv_mem_find_node_by_name("huge"), &info), -EOVERFLOW);
	EXPECT_NE(khost::log().find("region \"broken\" is not name:start:size"), std::string::npos);
}

TEST_F(Platform, OnlyNoMapRegionsAreHandedOutRawAndAPoolIsAllocatedFirst)
{
	auto *rm = khost::dt_node(nullptr, "reserved-memory");
	khost::dt_prop(rm, "#address-cells", {2});
	khost::dt_prop(rm, "#size-cells", {2});
	auto *pool = khost::dt_node(rm, "gpu@a8000000");
	khost::dt_prop_u64(pool, "reg", {khost::foreign_ram() + 0x8000000, 0x100000});
	khost::dt_prop_str(pool, "compatible", "shared-dma-pool");
	khost::dt_prop(pool, "reusable", {});
	auto *mapped = khost::dt_node(rm, "plain@b0000000");
	khost::dt_prop_u64(mapped, "reg", {0xB0000000, 0x1000});
	load();

	// This node has neither no-map nor a pool, so the platform does not offer it.
	EXPECT_EQ(crv_mem_find_node_by_name("plain"), nullptr) << "the kernel's own mapped memory";
	crv_mem_info info = {}, again = {};
	struct crv_mem_node *gpu = crv_mem_find_node_by_name("gpu");
	ASSERT_NE(gpu, nullptr);
	// The first request allocates the whole pool, 0x100000 = 1048576 bytes, as one coherent
	// buffer, which khost reports while it is held.
	ASSERT_EQ(crv_mem_alloc_from_contiguous(gpu, &info), 0);
	EXPECT_EQ(info.u32Size, 0x100000u);
	bool allocated = false;
	for (auto &l : khost::leaks())
		allocated |= l.find("coherent buffer of 1048576 bytes") != std::string::npos;
	EXPECT_TRUE(allocated) << "the pool's pages are lent to the kernel until allocated";
	// A second request returns the same start rather than a new allocation.
	ASSERT_EQ(crv_mem_alloc_from_contiguous(gpu, &again), 0);
	EXPECT_EQ(again.u64Start, info.u64Start) << "one allocation, handed out to every caller";
}

/* ---- bandwidth checks ---- */

int bw_error(void) { return 1; }
int bw_fine(void) { return 0; }

TEST_F(Platform, BandwidthChecksRunOnDemand)
{
	load();
	ASSERT_EQ(CRV_DBG_RegisterBwErrChk(16, bw_fine), 0);
	ASSERT_EQ(CRV_DBG_RegisterBwErrChk(17, bw_error), 0);
	// Returns how many checks report an error: 16 is fine and 17 is not, so 1.
	EXPECT_EQ(crv_bw_run_checks(), 1);
	// Registering id 16 again replaces its check, so the count stays 2.
	ASSERT_EQ(CRV_DBG_RegisterBwErrChk(16, bw_error), 0);
	EXPECT_EQ(crv_bw_check_count(), 2u);
	EXPECT_EQ(khost::debugfs_read("crv_platform/bwchk"), "16 error\n17 error\n");
}

/* ---- a component module that unloads ---- */

int comp_suspend(void) { note("comp suspend"); return 0; }
irqreturn_t comp_irq(int, void *) { note("comp irq"); return IRQ_HANDLED; }
int comp_bw(void) { note("comp bw"); return 0; }

// Set once comp_action starts; nothing resets it between tests.
std::atomic<bool> comp_handler_entered{false};
int comp_action(u32 *)
{
	comp_handler_entered = true;
	note("comp got " + std::to_string(DRV_DBG_GetNumber()));
	return 0;
}
const ST_DRV_DBG_MENU_ACTION comp_act = {comp_action, {nullptr, nullptr}, {}};
const ST_DRV_DBG_MENU_ENTRY comp_menu[] = {
	{DRV_DBG_MENU_ACTION, 0, "Wait", &comp_act},
	{DRV_DBG_MENU_END, 0, nullptr, nullptr},
};
// Not const because comp_init fills in pfSuspend when the module loads.
ST_KER_PMI_OPS comp_ops;

// Registers one of each kind of item and ignores the results; comp_exit undoes none of them.
int comp_init(void)
{
	comp_ops.pfSuspend = comp_suspend;
	DRV_DBG_Register(4, 0x100000, "Ker_Comp", comp_menu);
	KER_PMI_Install(57, 17, &comp_ops, 22, nullptr, nullptr);
	KER_SYS_IRQRequest(50, comp_irq, 0, "Comp", nullptr, 1, nullptr);
	CRV_DBG_RegisterBwErrChk(18, comp_bw);
	return 0;
}

/* Leaves everything registered, as the components do. */
void comp_exit(void) {}

struct module comp_module = {};

void make_component()
{
	// UNFORMED until khost::load_module runs comp_init.
	comp_module.name = "fake_comp";
	comp_module.state = MODULE_STATE_UNFORMED;
	comp_module.init = comp_init;
	comp_module.exit = comp_exit;
	khost_module_register(&comp_module);
	// Marks the menu, the ops and the start of each function as belonging to comp_module. After
	// the unload, every count of the component's registrations is back to zero.
	khost::claim(&comp_module, comp_menu, sizeof(comp_menu));
	khost::claim(&comp_module, &comp_ops, sizeof(comp_ops));
	khost::claim(&comp_module, (const void *)comp_irq, 1);
	khost::claim(&comp_module, (const void *)comp_bw, 1);
}

TEST_F(Platform, AnUnloadedComponentIsNeverCalledAgain)
{
	ASSERT_EQ(khost::set_param("crv_platform", "vsync_hz", "0"), 0);
	load();
	make_component();
	// Registered before the component, so Ker_Stays is item 1 and Ker_Comp is item 2.
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Stays", sub_menu), 0);
	ASSERT_EQ(khost::load_module("fake_comp"), 0);
	// Each count covers only the component's single registration.
	EXPECT_EQ(crv_pmi_hook_count(), 1u);
	EXPECT_EQ(crv_irq_handler_count(), 1u);
	EXPECT_EQ(crv_bw_check_count(), 1u);
	// The operator is left inside Ker_Comp's menu when it unloads; the view then returns to the
	// root.
	type("2\n");	/* into Ker_Comp */

	ASSERT_EQ(khost::unload_module("fake_comp"), 0);
	EXPECT_EQ(crv_pmi_hook_count(), 0u);
	EXPECT_EQ(crv_irq_handler_count(), 0u);
	EXPECT_EQ(crv_bw_check_count(), 0u);
	EXPECT_EQ(menu(), "menu: /\n  1 Ker_Stays >\nwaiting for: command\n");
	// With the component gone, none of these can reach its handlers, so events stays empty.
	khost::run_in_irq([] { crv_sys_irq_raise(50); });
	crv_bw_run_checks();
	ASSERT_EQ(khost::system_suspend(), 0);
	ASSERT_EQ(khost::system_resume(), 0);
	EXPECT_TRUE(noted().empty());
}

TEST_F(Platform, AComponentCannotUnloadWhileItsHandlerRuns)
{
	ASSERT_EQ(khost::set_param("crv_platform", "vsync_hz", "0"), 0);
	load();
	make_component();
	ASSERT_EQ(khost::load_module("fake_comp"), 0);
	// Ker_Comp is the only menu, so "1" enters it and "1" starts Wait, which blocks for a number.
	type("1\n1\n");
	ASSERT_TRUE(comp_handler_entered.load());
	// Refused with -EAGAIN while comp_action is still blocked in DRV_DBG_GetNumber.
	EXPECT_EQ(khost::unload_module("fake_comp"), -EAGAIN);
	// Answers the pending prompt; the handler returns, and the unload can then go through.
	type("7\n");
	EXPECT_EQ(khost::unload_module("fake_comp"), 0);
	EXPECT_EQ(noted(), (std::vector<std::string>{"comp got 7"}));
}

TEST_F(Platform, UnloadingThePlatformEndsAHandlerWaitingForInput)
{
	load();
	ASSERT_EQ(DRV_DBG_Register(4, 0x100000, "Ker_Test", top_menu), 0);
	type("1\n1\n");
	// Unloading the platform wakes the blocked DRV_DBG_GetNumber, which returns 0.
	ASSERT_EQ(khost::unload_module("crv_platform"), 0);	/* while "Fill Color" waits */
	EXPECT_EQ(noted(), (std::vector<std::string>{"color 0"})) << "it gets 0 and returns";
	load();	/* for TearDown */
}

} // namespace
