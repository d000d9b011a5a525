// SPDX-License-Identifier: GPL-2.0
/*
 * Q3 programming backend of the 2D engine ("AGE2"): turns one operation
 * (fill, copy, scale, blend-scale, flip/rotate, command-list run) into the
 * register units of one engine, starts the engine through the core's
 * trigger callback and turns the engine status into a result.
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/ktime.h>
#include <linux/timekeeping.h>
#include "ker_gpu_hw.h"

// Copy of the init record given to KGPU_OP_Q3_Initial. Every operation reads the engine register
// mappings, the lock, unlock, trigger and vsync callbacks, HwVersion, the speed-limit pair and
// Disabled from it through Q3_CTX.
ST_KER_GPU_INIT g_Kgpu_Q3_Ctrl_Ctx;
// Set by q3_build_list to what KGPU_Cmdbuf_Stop returns for the last list it finished. Only
// KGPU_OP_Q3_status reads it, and only its low 32 bits are printed as the "Total PC".
u64 g_kgpu_q3_last_pc;
// Program counter taken from CP_PC by KGPU_OP_Q3_irq_handle on each command-processor interrupt
// that reports no list error.
u32 g_kgpu_q3_irq_pc;
// Counts the same interrupts as g_kgpu_q3_irq_pc; KGPU_OP_Q3_status prints it when a command list
// finished without one.
u32 g_kgpu_q3_cmd_irq_cnt;

#define Q3_CTX (&g_Kgpu_Q3_Ctrl_Ctx)

// Core-level trace. It prints only while bit 3 of g_GpuDbgMask is set, and the mask is read again
// on every use.
#define KGPU_CORE_TRC(fmt, ...)						\
	do {								\
		if (READ_ONCE(g_GpuDbgMask) & BIT(3))			\
			printk(KERN_INFO fmt, ##__VA_ARGS__);		\
	} while (0)

// Register record of the engine, as held in the context. Every public entry point here checks it
// for NULL and unmapped bases before touching registers; _GPU_Q3_SwReset and q3_after_run rely on
// their callers having done so.
static const ST_KER_GPU_HW_REG *q3_hw(int engine)
{
	return kgpu_ctx_hw(Q3_CTX, engine);
}

int KGPU_OP_Q3_Initial(const ST_KER_GPU_INIT *pstInit)
{
	// The whole record is copied by value, callbacks included, so later changes to the caller's
	// record have no effect until this is called again.
	g_Kgpu_Q3_Ctrl_Ctx = *pstInit;
	return 0;
}

int KGPU_OP_Q3_Set_Speed_Limit(u32 a, u32 b)
{
	// The pair is stored raw. q3_func_common reads both at each operation and turns them into a
	// register value only when both are non-zero.
	WRITE_ONCE(g_Kgpu_Q3_Ctrl_Ctx.SpeedLimit_Num, a);
	WRITE_ONCE(g_Kgpu_Q3_Ctrl_Ctx.SpeedLimit_Den, b);
	return 0;
}

int KGPU_OP_Q3_Rusume(void)
{
	// Nothing is kept across suspend here: q3_run and KGPU_OP_Q3_CmdMode reset and program the
	// engine at the start of every operation.
	return 0;
}

/* Starts the engine through the core's trigger (0 when there is none). */
int _GPU_Q3_Go(int engine, unsigned int mode, KER_GPU_CALLBACK cb1, void *arg1,
	       KER_GPU_CALLBACK cb2, void *arg2)
{
	// When the core installed no trigger, the engine is never started and the result is 0, which
	// _KGPU_OP_Q3_postprocessing treats as a trigger that succeeded.
	KER_GPU_TRIGGER_FN trigger = Q3_CTX->pfnTrigger;

	return trigger ? trigger(engine, mode, cb1, arg1, cb2, arg2) : 0;
}

/* The speed-limit register value for the pair (a, b). */
u32 _GPU_Q3_SpeedLimit_Set(u32 a, u32 b)
{
	// Example: a = 4, b = 3 gives 3 * 64 / 4 = 48. When a is 0 the result is 0 instead of a
	// division by zero.
	return a ? b * 64 / a : 0;
}

/* ------------------------------------------------------------------------ */
/* Batch command lists                                                       */

/* Batch lists by operation; scale and flip/rotate take none. */
enum { Q3_LIST_FILL, Q3_LIST_COPY, Q3_LIST_BLEND, Q3_LIST_NONE };

// The value returned for the KGPU_CMD_WAIT write is read by q3_build_list as the room left in the
// current page; a negative value is a failure.
static int q3_list_write(KGPU_CMDBUF_HANDLE h, u32 cmd, u32 v)
{
	return KGPU_Cmdbuf_Write(h, cmd, v);
}

/* Chains a new page when the last one has less than the reserve left. */
static int q3_list_room(KGPU_CMDBUF_HANDLE h, int room)
{
	// Three cases: a negative room is a failed write and is passed on; room of at least
	// KGPU_CMDBUF_RESERVE means the next entry fits; anything else chains a page, and a chaining
	// failure becomes -12.
	if (room < 0)
		return room;
	if (room >= KGPU_CMDBUF_RESERVE)
		return 0;
	room = KGPU_Cmdbuf_Chain(h);
	return room < 0 ? -12 : 0;
}

/* The size register value of a w x h area. */
u32 KGPU_Q3_Reg_Plane_Size(u32 w, u32 h)
{
	// Width goes in bits 0-15 and height in bits 16 and up. Callers pass size minus one, e.g.
	// 1920x1080 gives 1919 | 1079 << 16 = 0x0437077F.
	return w | h << 16;
}

/* Address of pixel (x, y) of the plane's first buffer, as the engine writes it. */
u64 KGPU_Q3_Reg_Plane_Addr(const KER_GPU_PLANE *p, u32 x, u32 y)
{
	// Uses the destination-side pixel size (second argument true) and the first buffer's address
	// and stride. The helper takes y before x.
	return KGPU_Cmdbuf_Reg_Plane_Addr(p->Buf_Address[0], p->Buf_Stride[0],
					  kgpu_q3_engine_bytes(p, true), y, x);
}

/*
 * Low word of the address of pixel (x, y), stepped by the same pixel size
 * the engine moves; its bits 32-35 must be those programmed.
 */
static int q3_entry_addr(const KER_GPU_PLANE *p, u32 bpp, s32 x, s32 y, u32 *lo)
{
	// The address is stepped with the pixel size bpp that q3_build_list got for this plane.
	u64 a = KGPU_Cmdbuf_Reg_Plane_Addr(p->Buf_Address[0], p->Buf_Stride[0], bpp, y, x);

	// A list command rewrites only the low word, so an entry whose address crosses into other
	// upper bits than the base's would land elsewhere. Example: base 0x1_FFFF_F000 plus 0x2000
	// gives 0x2_0000_1000; the upper word changes from 1 to 2, so the entry is refused with -33.
	if (a >= KGPU_ADDR_LIMIT || upper_32_bits(a) != upper_32_bits(p->Buf_Address[0]))
		return -33;
	*lo = lower_32_bits(a);
	return 0;
}

/* The channel-0 address a list command writes, in the unit it belongs to. */
static u32 *q3_list_addr(ST_KGPU_Q3_HW_SETTING *s, u32 reg)
{
	// Register numbers are word indices (byte offset / 4), as in addr_reg. Any register other than
	// the two source channel-0 registers maps to the destination unit.
	if (reg == AGE_SRC1_ADDR0 / 4)
		return &s->stSrc1.Addr[0];
	return reg == AGE_SRC2_ADDR0 / 4 ? &s->stSrc2.Addr[0] : &s->stDst.Addr[0];
}

/*
 * The list of the operation programmed in `s`: each entry rewrites the sizes
 * and the channel-0 addresses, and the engine runs it with everything else
 * `s` holds (sources, scaler taps, factors and phases, run-length output),
 * so each entry is judged as that whole record.
 */
static int q3_build_list(int kind, const ST_KGPU_Q3_HW_SETTING *s, const KER_GPU_PLANE *src1,
			 const KER_GPU_PLANE *src2, const KER_GPU_PLANE *dst,
			 KGPU_CMDBUF_HANDLE *out)
{
	// Plane order matches the columns of addr_reg: blend uses src1, src2, dst; copy uses src2,
	// dst; fill uses dst alone. planes[0] is always the plane whose entries give the source size,
	// so for a fill that is the destination.
	const KER_GPU_PLANE *planes[3];
	// One row per list kind, indexed by the kind, with column k holding the channel-0 register for
	// planes[k]. Unused slots stay zero and are never read, because n limits the loops.
	static const u32 addr_reg[3][3] = {
		[Q3_LIST_FILL] = { 0x53 },
		[Q3_LIST_COPY] = { 0x11, 0x53 },
		[Q3_LIST_BLEND] = { 0x0E, 0x11, 0x53 },
	};
	// The destination's entry count rules the list, and each other plane must have at least that
	// many entries.
	int n, i, k, room, ret, count = dst->stBatch.Count;
	// Per-entry values go into this working copy, so `s` itself stays untouched for q3_run.
	// Everything an entry does not rewrite is carried over from `s`.
	ST_KGPU_Q3_HW_SETTING e = *s;
	u32 bpp[3];
	KGPU_CMDBUF_HANDLE h;
	ST_KGPU_CMDBUF_PAGE *pg;

	n = 0;
	if (kind == Q3_LIST_BLEND)
		planes[n++] = src1;
	if (kind != Q3_LIST_FILL)
		planes[n++] = src2;
	planes[n++] = dst;
	for (k = 0; k < n; k++) {
		// A plane whose format row is not marked 1 in column 0 of g_KGpu_Q3_Fmt_Info, or that has
		// fewer entries than the destination, is refused with -22 before any buffer is allocated.
		int row = _AGE2_Q3_format_table(planes[k]->FormatMode, planes[k]->Bit24Mode,
						planes[k]->SeparateUV);

		/* The pixel size the units program for this side of the plane. */
		bpp[k] = kgpu_q3_engine_bytes(planes[k], planes[k] == dst);
		if (g_KGpu_Q3_Fmt_Info[row][0] != 1 || planes[k]->stBatch.Count < count)
			return -22;
		/* The first plane's entries size the source (0x0A4). */
		ret = kgpu_batch_check(planes[k], bpp[k], k == 0);
		if (ret)
			return ret;
	}

	// The handle is opened and given one page before the first entry is written. If the page
	// cannot be had, the handle is closed and -12 returned.
	h = KGPU_Cmdbuf_Open(Q3_CTX->pDevice);
	if (!h)
		return -12;
	pg = KGPU_Cmdbuf_New();
	if (!pg) {
		KGPU_Cmdbuf_Close(h);
		return -12;
	}
	KGPU_Cmdbuf_Add(h, pg);

	// For each entry the same record is rebuilt: the source and destination sizes, each plane's
	// own address, a guard check of the whole record, then the commands. When count is 0, the list
	// holds only the END command.
	for (i = 0; i < count; i++) {
		s32 x, y;
		u32 w, hh;
		/* Sizes: the source entry (first plane), then the destination. */
		kgpu_batch_entry(planes[0], i, &x, &y, &w, &hh);
		e.stScaler.SrcW = w - 1;
		e.stScaler.SrcH = hh - 1;
		// The x and y from the size lookups are discarded; each plane's own call in the loop below
		// gives the coordinates its address is taken at.
		kgpu_batch_entry(dst, i, &x, &y, &w, &hh);
		e.stScaler.DstW = w - 1;
		e.stScaler.DstH = hh - 1;
		for (k = 0, ret = 0; k < n && !ret; k++) {
			kgpu_batch_entry(planes[k], i, &x, &y, &w, &hh);
			// The loop stops at the first plane whose address is refused, leaving ret non-zero for
			// the goto below.
			ret = q3_entry_addr(planes[k], bpp[k], x, y, q3_list_addr(&e, addr_reg[kind][k]));
		}
		// The guard judges this entry's full record, with the planes as the operation passed them
		// rather than the reordered planes[].
		if (!ret)
			ret = kgpu_q3_guard(&e, src1, src2, dst);
		if (ret)
			goto fail;
		// Order per entry: source size (0x29), destination size (0x2A), the channel-0 addresses, 1
		// written to register 0x00, then a wait on KGPU_CMD_WAIT_DONE_MASK before the next entry.
		q3_list_write(h, KGPU_CMD_REG(0x29),
			      KGPU_Q3_Reg_Plane_Size(e.stScaler.SrcW, e.stScaler.SrcH));
		q3_list_write(h, KGPU_CMD_REG(0x2A),
			      KGPU_Q3_Reg_Plane_Size(e.stScaler.DstW, e.stScaler.DstH));
		for (k = 0; k < n; k++)
			q3_list_write(h, KGPU_CMD_REG(addr_reg[kind][k]),
				      *q3_list_addr(&e, addr_reg[kind][k]));
		q3_list_write(h, KGPU_CMD_REG(0x00), 1);
		room = q3_list_write(h, KGPU_CMD_WAIT, KGPU_CMD_WAIT_DONE_MASK);
		// The room check follows each whole entry, so an entry's commands all go into the page
		// they started in.
		ret = q3_list_room(h, room);
		if (ret)
			goto fail;
	}
	// A failed END write is negative and becomes -12 below.
	ret = q3_list_write(h, KGPU_CMD_END, 0);
	if (ret < 0)
		goto fail;
	g_kgpu_q3_last_pc = KGPU_Cmdbuf_Stop(h);
	*out = h;
	return 0;
// Only -33, -22 and -EINVAL pass through. Write and chain failures, and any other guard error, are
// reported as -12.
fail:
	KGPU_Cmdbuf_Close(h);
	return ret == -33 || ret == -22 || ret == -EINVAL ? ret : -12;
}

/*
 * A list without its operation has no record to judge its entries by: only
 * for planes that keep to no reach.
 */
static KGPU_CMDBUF_HANDLE q3_list_alone(int kind, KER_GPU_PLANE *s1, KER_GPU_PLANE *s2,
					KER_GPU_PLANE *dst)
{
	// A zeroed record, so the guard sees only the sizes and addresses that each entry writes.
	static const ST_KGPU_Q3_HW_SETTING none;
	KGPU_CMDBUF_HANDLE h = NULL;

	// Any plane with pstReach set makes the list refused (NULL) before anything is allocated.
	if ((s1 && s1->pstReach) || (s2 && s2->pstReach) || dst->pstReach)
		return NULL;
	// Every failure gives NULL. A handle returned here is released with KGPU_OP_Q3_CmdBuf_Free.
	return q3_build_list(kind, &none, s1, s2, dst, &h) ? NULL : h;
}

KGPU_CMDBUF_HANDLE KGPU_OP_Q3_CmdBuf_Fill(KER_GPU_PLANE *pstDst)
{
	// A fill list rewrites only destination sizes and addresses.
	return q3_list_alone(Q3_LIST_FILL, NULL, NULL, pstDst);
}

KGPU_CMDBUF_HANDLE KGPU_OP_Q3_CmdBuf_Copy(KER_GPU_PLANE *pstSrc, KER_GPU_PLANE *pstDst)
{
	// The source takes the second-source slot, the same unit KGPU_OP_Q3_Copy reads its source
	// through.
	return q3_list_alone(Q3_LIST_COPY, NULL, pstSrc, pstDst);
}

KGPU_CMDBUF_HANDLE KGPU_OP_Q3_CmdBuf_Blend(KER_GPU_PLANE *pstSrc1, KER_GPU_PLANE *pstSrc2,
					   KER_GPU_PLANE *pstDst)
{
	return q3_list_alone(Q3_LIST_BLEND, pstSrc1, pstSrc2, pstDst);
}

void KGPU_OP_Q3_CmdBuf_Free(void *arg)
{
	// arg is a handle returned by one of the KGPU_OP_Q3_CmdBuf_* builders.
	KGPU_Cmdbuf_Close(arg);
}

/* ------------------------------------------------------------------------ */
/* Frame of an operation                                                     */

static void _GPU_Q3_SwReset(int engine)
{
	// Register mappings are not checked here; each caller has checked them or passed through
	// _KGPU_OP_Q3_preprocessing first.
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);

	// HwVersion 4 gets the reset value written twice; other versions get one write.
	if (Q3_CTX->HwVersion == 4) {
		KGPU_CORE_TRC("[TRC_DRV_GPU]reset Q5\n");
		kgpu_reg_wr(hw, AGE_CTRL, AGE_RESET_VALUE);
		kgpu_reg_wr(hw, AGE_CTRL, AGE_RESET_VALUE);
	} else {
		KGPU_CORE_TRC("[TRC_DRV_GPU]reset normal case\n");
		kgpu_reg_wr(hw, AGE_CTRL, AGE_RESET_VALUE);
	}
	// Read-modify-write keeps the other CP_CTRL bits and only sets bit 31.
	kgpu_cp_wr(hw, CP_CTRL, kgpu_cp_rd(hw, CP_CTRL) | BIT(31));
	/* No command list is pending until this operation installs one. */
	kgpu_cp_wr(hw, CP_PC_SET_BY_ARM, 0);
	// Clears only bit 16 of AGE_SRAM and keeps the rest.
	kgpu_reg_wr(hw, AGE_SRAM, kgpu_reg_rd(hw, AGE_SRAM) & ~BIT(16));
}

/* Stops engine and command processor, e.g. before a list they may run is freed. */
void KGPU_OP_Q3_Reset(int engine)
{
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);

	// An engine without both register mappings is left alone, so calling this on an engine that
	// was never set up does nothing.
	if (hw && hw->Gpu_RegReMap && hw->Cpu_RegReMap)
		_GPU_Q3_SwReset(engine);
}

static int _KGPU_OP_Q3_preprocessing(int engine, ktime_t *t0)
{
	// Order matters: Disabled, then the mappings, then the optional timestamp, then the lock. On
	// return 0 the caller holds the engine and must release it through pfnUnlock.
	const ST_KER_GPU_INIT *c = Q3_CTX;
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);
	u32 disabled = READ_ONCE(c->Disabled);
	int ret;

	// The Disabled value itself is returned, so callers see a non-zero result that may be
	// positive.
	if (disabled)
		return disabled;
	if (!hw || !hw->Gpu_RegReMap || !hw->Cpu_RegReMap) {
		KGPU_OP_ERR("g_Kgpu_Q3_Ctrl_Ctx.Hw[%d].Gpu_RegReMap == NULL  !!!!!!!!!!!!!!\n",
			    engine);
		return -1;
	}
	// t0 is written only while timing is on; callers start it at 0. Because it is taken before the
	// lock, the printed time includes the wait for the engine.
	if (READ_ONCE(g_GpuOpDbgMask) & KGPU_OP_DBG_TIME)
		*t0 = ktime_get();
	if (!c->pfnLock)
		return -1;
	// A negative lock result is returned unchanged, and the engine is not held.
	ret = c->pfnLock(engine);
	if (ret < 0) {
		KGPU_OP_ERR("%s() : down_killable() = %d\n", __func__, ret);
		return ret;
	}
	return 0;
}

static void q3_time_diff(const char *func, ktime_t t0)
{
	// Prints the nanoseconds since t0, under the same debug bit that made
	// _KGPU_OP_Q3_preprocessing take t0.
	if (READ_ONCE(g_GpuOpDbgMask) & KGPU_OP_DBG_TIME)
		printk(KERN_INFO "[TRC]   %s() Time Diff = %lld\n", func,
		       (long long)ktime_to_ns(ktime_sub(ktime_get(), t0)));
}

/* Result of a finished (blocking) run from the trigger result and status. */
/* Runs while the caller still owns the engine: the dump and the reset touch it. */
static void q3_after_run(int engine, u32 status)
{
	// The dump runs on every run while the dump bit is set. Otherwise it runs when the engine is
	// still busy, and only as often as kgpu_report_once allows for this engine.
	if ((READ_ONCE(g_GpuOpDbgMask) & KGPU_OP_DBG_REG_DUMP) ||
	    ((status & AGE_STATUS_BUSY) && kgpu_report_once(engine)))
		KGPU_OP_Q3_DumpReg(engine);
	// A status error resets the engine only on HwVersion 2.
	if ((status & AGE_STATUS_ERROR) && Q3_CTX->HwVersion == 2)
		_GPU_Q3_SwReset(engine);
}

static int q3_result(const char *func, int trig, u32 status, bool list_err)
{
	// Checked in priority order: trigger failure -16, still busy -26, engine or list error -28,
	// else 0. Example: trig 0 with both busy and error set gives -26. A positive trig counts as
	// success.
	if (trig < 0) {
		KGPU_OP_ERR("%s() Wait interrupt time out : %d \n", func, trig);
		return -16;
	}
	if (status & AGE_STATUS_BUSY) {
		KGPU_OP_ERR("%s() fail : 0x%X\n", func, status);
		return -26;
	}
	if ((status & AGE_STATUS_ERROR) || list_err)
		return -28;
	return 0;
}

static int _KGPU_OP_Q3_postprocessing(const char *func, int engine, KER_GPU_PLANE *dst,
				      KGPU_CMDBUF_HANDLE list, ktime_t t0)
{
	const ST_KER_GPU_INIT *c = Q3_CTX;
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);
	// A destination marked non-blocking is started non-blocking, unless a list is installed just
	// below.
	u32 mode = kgpu_plane_nonblock(dst) ? KER_GPU_TRIGGER_NONBLOCK : KER_GPU_TRIGGER_BLOCK;
	bool list_err = false;
	u32 status;
	int ret;

	// Installing the list's first-page address makes KGPU_OP_Q3_trigger start the command
	// processor instead of the engine. Only the low 32 bits are written.
	if (list) {
		kgpu_cp_wr(hw, CP_PC_SET_BY_ARM, lower_32_bits(KGPU_Cmdbuf_First(list)));
		mode = KER_GPU_TRIGGER_BLOCK;
	}
	if (dst) {
		KER_GPU_CALLBACK done = dst->pstOption ? dst->pstOption->pfnDone : NULL;
		void *arg = dst->pstOption ? dst->pstOption->pDoneArg : NULL;

		// The destination's completion callback and argument, if it has an option record, go to
		// the core's trigger as the first callback pair.
		ret = _GPU_Q3_Go(engine, mode, done, arg, NULL, NULL);
	} else {
		ret = -1;
	}

	// The lock is still held here; it is not released on this path.
	if (mode == KER_GPU_TRIGGER_NONBLOCK && ret == 0) {
		/* The operation owns the engine now; its interrupt releases it. */
		q3_time_diff(func, t0);
		return 0;
	}

	if (ret < 0)
		_GPU_Q3_SwReset(engine);	/* stop the engine before freeing its list */
	if (list) {
		// Bit 1 of CP_STATUS is taken as a list error, the same bit KGPU_OP_Q3_irq_handle reports.
		// It must be read before the PC register is cleared and the list freed.
		list_err = kgpu_cp_rd(hw, CP_STATUS) & BIT(1);
		kgpu_cp_wr(hw, CP_PC_SET_BY_ARM, 0);
		KGPU_Cmdbuf_Close(list);
	}
	if (dst) {
		// The result registers are read while the lock is held, so no other operation can have
		// reprogrammed the engine. With run-length output enabled, Status[0] is also its size.
		dst->Status[0] = kgpu_reg_rd(hw, AGE_RESULT0);
		dst->Status[1] = kgpu_reg_rd(hw, AGE_RESULT1);
		if (dst->RunLen_Enable)
			dst->RunLen_Size = dst->Status[0];
	}
	// The status is read after the list is closed but before unlock, and it is used both for the
	// dump or reset in q3_after_run and for the result.
	status = kgpu_reg_rd(hw, AGE_STATUS);
	q3_after_run(engine, status);
	if (c->pfnUnlock)
		c->pfnUnlock(engine);
	q3_time_diff(func, t0);
	/* A batch runs blocking; a caller that asked for its callback gets it now. */
	if (list && kgpu_plane_nonblock(dst))
		kgpu_plane_done(dst);
	return q3_result(func, ret, status, list_err);
}

static void q3_func_common(ST_KGPU_Q3_HW_SETTING *s, const KER_GPU_PLANE *dst)
{
	// Called after the units are staged on a zeroed record. The speed limit stays 0 unless both
	// halves of the pair are non-zero; e.g. a pair of 4 and 3 gives 48.
	const ST_KER_GPU_INIT *c = Q3_CTX;
	u32 a = READ_ONCE(c->SpeedLimit_Num), b = READ_ONCE(c->SpeedLimit_Den);

	s->stFunc.Finish_Strict = 1;
	// A destination with batch entries gets no finish interrupt here.
	s->stFunc.Enable_Finish_Int = dst->stBatch.Count ? 0 : 1;
	s->stFunc.Enable_RL_Overflow_Int = dst->RunLen_Enable ? 1 : 0;
	if (a && b)
		s->stFunc.SpeedLimit = _GPU_Q3_SpeedLimit_Set(a, b);
	// Only the bits of kgpu_power_bits() from bit 15 up are kept, shifted down to bit 0.
	s->PowerBits = kgpu_power_bits() >> 15;
}

static int q3_required(const char *func, const void *p, const char *name)
{
	// 0 for a non-NULL pointer. Otherwise it logs the parameter name and gives -22, and callers
	// chain the checks with || and return -22 themselves.
	if (p)
		return 0;
	KGPU_OP_ERR("%s() requisite parameter %s is NULL\n", func, name);
	return -22;
}

static void kgpu_trace_plane(const char *tag, const KER_GPU_PLANE *p)
{
	// Does nothing for a NULL plane or while the trace bit is off, so callers may pass NULL for an
	// unused source.
	if (!p || !(READ_ONCE(g_GpuOpDbgMask) & KGPU_OP_DBG_TRACE))
		return;
	printk(KERN_INFO "[TRC]%s : FormatMode(%d) , 24bitMode(%d), Apha_1(0x%X), Apha_2(0x%X), FixedValue_Enable(0x%X), FixedValue(0x%08X)\n",
	       tag, p->FormatMode, p->Bit24Mode, p->Apha_1, p->Apha_2, p->FixedValue_Enable,
	       p->FixedValue);
	printk(KERN_INFO "[TRC]%s : Buf_Address[0..2] = 0x%08llX, 0x%08llX, 0x%08llX\n", tag,
	       p->Buf_Address[0], p->Buf_Address[1], p->Buf_Address[2]);
	printk(KERN_INFO "[TRC]%s : Buf_Stride[0..2] =\t%9d, %9d, %9d\n", tag,
	       p->Buf_Stride[0], p->Buf_Stride[1], p->Buf_Stride[2]);
	printk(KERN_INFO "[TRC]%s : WxH = %dx%d, ClipOn(%d), Clip = %dx%d \n", tag, p->W, p->H,
	       p->ClipOn, p->Clip_x, p->Clip_y);
}

static void _KGPU_Trace_Planes(const KER_GPU_PLANE *s1, const KER_GPU_PLANE *s2,
			       const KER_GPU_PLANE *d)
{
	// Each of the three planes is traced under its own tag, and absent ones are skipped.
	kgpu_trace_plane("Src1", s1);
	kgpu_trace_plane("Src2", s2);
	kgpu_trace_plane("Dst", d);
}

static bool q3_tracing(void)
{
	// True while the trace bit of g_GpuOpDbgMask is set.
	return READ_ONCE(g_GpuOpDbgMask) & KGPU_OP_DBG_TRACE;
}

static void _KGPU_Trace_Setting_Fill(const _ST_KER_GPU_FILL_SETTING *f)
{
	const u8 *c;

	// A solid fill prints only its colour. A gradient prints its shape, both difference sets and
	// the four start-colour bytes.
	if (!f || !q3_tracing())
		return;
	if (f->FillMode == KER_GPU_FILL_SOLID) {
		printk(KERN_INFO "[TRC]Fill : solid, Color(0x%08X)\n", f->Color);
		return;
	}
	c = f->stGradient.StartColor;
	printk(KERN_INFO "[TRC]Fill : gradient, Wrap(%d), Domain(%d), YUV_To_RGB(%d), WxH = %dx%d\n",
	       f->stGradient.Wrap, f->stGradient.Domain, f->stGradient.YUV_To_RGB_Mode,
	       f->stGradient.Width, f->stGradient.Height);
	printk(KERN_INFO "[TRC]Fill : HDiff = %d, %d, %d, %d, VDiff = %d, %d, %d, %d\n",
	       f->stGradient.HDiff[0], f->stGradient.HDiff[1], f->stGradient.HDiff[2],
	       f->stGradient.HDiff[3], f->stGradient.VDiff[0], f->stGradient.VDiff[1],
	       f->stGradient.VDiff[2], f->stGradient.VDiff[3]);
	printk(KERN_INFO "[TRC]Fill : Start = %02X %02X %02X %02X\n", c[0], c[1], c[2], c[3]);
}

static void _KGPU_Trace_Setting_Blend(const _ST_KER_GPU_BLEND_SETTING *b)
{
	const u8 *p;

	if (!b || !q3_tracing())
		return;
	printk(KERN_INFO "[TRC]Blend : SrcKey(%d, 0x%08X), DstKey(%d, 0x%08X), ConstColor(0x%08X)\n",
	       b->SrcColorKey_Enable, b->SrcColorKey, b->DstColorKey_Enable, b->DstColorKey,
	       b->ConstColor);
	// The 17 parameter bytes are printed only when a parameter record is attached.
	if (!b->pstGpuBlendParam)
		return;
	p = b->pstGpuBlendParam->Param;
	printk(KERN_INFO "[TRC]Blend : Param = %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n",
	       p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12],
	       p[13], p[14], p[15], p[16]);
}

/* The scaling context's own traces say what a scale setting did. */
static void _KGPU_Trace_Setting_Scale(const _ST_KER_GPU_SCLP_SETTING *s)
{
}

static s32 cx(const KER_GPU_PLANE *p)
{
	// The clip origin is used as the start coordinate only while clipping is on; otherwise reading
	// or writing starts at column 0.
	return p->ClipOn ? p->Clip_x : 0;
}

static s32 cy(const KER_GPU_PLANE *p)
{
	// Same rule as cx() for the row.
	return p->ClipOn ? p->Clip_y : 0;
}

static int q3_src_size(const KER_GPU_PLANE *p)
{
	// -33 for a height above KGPU_SRC_H_LIMIT, or for a zero width or height.
	return p->H > KGPU_SRC_H_LIMIT || !p->W || !p->H ? -33 : 0;
}

/*
 * Runs the programmed staging record: its batch list, the reach of
 * everything it names, lock, reset, coefficients, units, trigger.
 */
static int q3_run(const char *func, int engine, ST_KGPU_Q3_HW_SETTING *s,
		  const KER_GPU_PLANE *src1, const KER_GPU_PLANE *src2,
		  KER_GPU_PLANE *dst, int kind, bool coef)
{
	// Steps, in order: build the batch list before taking the lock, so no list allocation happens
	// while the engine is held. Then guard the record, lock, reset, optionally load scaler
	// coefficients, write the units, and trigger.
	const ST_KER_GPU_HW_REG *hw;
	KGPU_CMDBUF_HANDLE list = NULL;
	ktime_t t0 = 0;
	int ret;

	// Only fill, copy and blend-scale pass a list kind, and a list is built only when the
	// destination has batch entries.
	if (kind != Q3_LIST_NONE && dst->stBatch.Count) {
		ret = q3_build_list(kind, s, src1, src2, dst, &list);
		if (ret)
			return ret;
	}
	ret = kgpu_q3_guard(s, src1, src2, dst);
	if (!ret)
		ret = _KGPU_OP_Q3_preprocessing(engine, &t0);
	// The list is freed on a guard or lock failure, since no trigger will run it.
	if (ret) {
		if (list)
			KGPU_Cmdbuf_Close(list);
		return ret;
	}
	hw = q3_hw(engine);
	// The reset comes first and clears PC_SET_BY_ARM, so a stale list address cannot send this run
	// through the command processor. Postprocessing installs this run's list, if any, after the
	// units are written.
	_GPU_Q3_SwReset(engine);
	if (coef)
		_KGPU_Q3_Scaling_Coef(engine, hw, &s->stFunc);
	kgpu_q3_write_units(hw, s);
	return _KGPU_OP_Q3_postprocessing(func, engine, dst, list, t0);
}

/* ------------------------------------------------------------------------ */
/* Blend unit                                                                */

static void q3_blend_from_setting(ST_KGPU_Q3_BLEND *b, const _ST_KER_GPU_BLEND_SETTING *bs)
{
	// Callers have already checked pstGpuBlendParam for NULL. Flags and parameter bytes are ORed
	// into the same bits. Example: SrcAlpha_Flag1 set and P[3] non-zero give sA_Mode = 2 | 1 = 3.
	const u8 *P = bs->pstGpuBlendParam->Param;

	b->SrcKeyMode = bs->SrcColorKey_Enable;
	// Enabled destination keys are stored 4 above their enable value, e.g. 1 becomes 5; a disabled
	// key stays 0.
	b->DstKeyMode = bs->DstColorKey_Enable ? bs->DstColorKey_Enable + 4 : 0;
	b->sA_Mode = (bs->SrcAlpha_Flag2 ? 1 : 0) | (bs->SrcAlpha_Flag1 ? 2 : 0) |
		     (P[3] ? 1 : 0) | (P[4] ? 2 : 0);
	b->sC_x_cC = !!bs->ColorMultiply;
	b->sC_PreAlpha = !!(bs->BlendParam[0] | P[0]);
	b->dC_PreAlpha = !!(bs->BlendParam[1] | P[7]);
	b->DivAlpha = (bs->BlendParam[2] | P[2]) ? 7 : 0;
	b->Coef_sC = P[9];
	b->Coef_dC = P[10];
	b->Coef_sA = P[13];
	b->Coef_dA = P[14];
	// Xor_Flag1 or P[16] sets bit 0, and Xor_Flag2 or P[15] sets bit 1.
	b->Xor = (bs->Xor_Flag1 ? 1 : 0) | (bs->Xor_Flag2 ? 2 : 0) |
		 (P[16] ? 1 : 0) | (P[15] ? 2 : 0);
	b->SrcKey = bs->SrcColorKey;
	b->DstKey = bs->DstColorKey;
	b->ConstColor = bs->ConstColor;
}

/* ------------------------------------------------------------------------ */
/* Fill                                                                      */

static void _KGPU_Q3_Gradient_Setting(const _ST_KER_GPU_FILL_SETTING *f, ST_KGPU_Q3_PATGEN *p)
{
	// Channel order 3, 0, 1, 2, the same order the colours are packed below.
	static const u8 chan[4] = { 3, 0, 1, 2 };
	const typeof(f->stGradient) *g = &f->stGradient;
	int k;

	// Slots 0-3 are horizontal steps over Width and slots 4-7 vertical steps over Height. Each is
	// |d| << 16 / (size - 1), with the sign in Flags bit k. Example: d = 255 over width 256 gives
	// 65536. A size of 0 or 1 gives a step of 0.
	for (k = 0; k < 8; k++) {
		s32 d = k < 4 ? g->HDiff[chan[k]] : g->VDiff[chan[k - 4]];
		u32 size = k < 4 ? g->Width : g->Height;
		u32 mag = d < 0 ? (u32)-d : (u32)d;

		p->Incr[k] = size > 1 ? (mag << 16) / (size - 1) : 0;
		// Flags is only ORed here; it starts at 0 because KGPU_OP_Q3_Fill zeroes the record first.
		if (d < 0)
			p->Flags |= BIT(k);
	}
	// Wrap 1, 2 and 3 pick 85, 170 and 255; any other value gives 0.
	p->Divisor = g->Wrap == 1 ? 85 : g->Wrap == 2 ? 170 : g->Wrap == 3 ? 255 : 0;
	// Byte 3 goes on top, then bytes 0, 1, 2. Example: {0x11, 0x22, 0x33, 0x44} packs to
	// 0x44112233.
	p->StartColor = (u32)g->StartColor[3] << 24 | (u32)g->StartColor[0] << 16 |
			(u32)g->StartColor[1] << 8 | g->StartColor[2];
	p->UpperBound = (u32)g->UpperBound[3] << 24 | (u32)g->UpperBound[0] << 16 |
			(u32)g->UpperBound[1] << 8 | g->UpperBound[2];
	p->LowerBound = (u32)g->LowerBound[3] << 24 | (u32)g->LowerBound[0] << 16 |
			(u32)g->LowerBound[1] << 8 | g->LowerBound[2];
	KGPU_OP_TRC("[TRC]Gradient Wrap(%d) CheckAllBound(%d) Domain(%d) YUV_To_RGB_Mode(%d) WxH = %dx%d\n",
		    g->Wrap, g->CheckAllBound, g->Domain, g->YUV_To_RGB_Mode, g->Width, g->Height);
}

static void _KGPU_Q3_GradientFill_ColorTransform(const _ST_KER_GPU_FILL_SETTING *f,
						 ST_KGPU_Q3_DST *d)
{
	// Mode 1 only for YUV_To_RGB_Mode 1; any other value uses mode 0.
	u8 mode = f->stGradient.YUV_To_RGB_Mode == 1 ? 1 : 0;

	// Without a Domain the destination matrix is kept. Otherwise an identity matrix becomes
	// YUV-to-RGB matrix mode + 1 (1 or 2), IDs 1-4 become identity, and other IDs are kept.
	if (!f->stGradient.Domain)
		return;
	if (d->MatrixId == KGPU_MATRIX_IDENTITY) {
		KGPU_OP_REG("[REG]%s()  reset Dst Matrix to YUV to RGB Matrix %d\n", __func__,
			    mode + 1);
		memcpy(d->Matrix, kgpu_yuv_to_rgb_matrix(mode), sizeof(KGPU_MATRIX));
		d->MatrixId = mode + 1;
	} else if (d->MatrixId >= 1 && d->MatrixId <= 4) {
		KGPU_OP_REG("[REG]%s()  reset Dst Matrix to Identity Matrix \n", __func__);
		memcpy(d->Matrix, IdentityMatrix, sizeof(KGPU_MATRIX));
		d->MatrixId = KGPU_MATRIX_IDENTITY;
	}
}

static void q3_dst_plane_key(ST_KGPU_Q3_BLEND *b, const KER_GPU_PLANE *dst)
{
	// Runs after any blend setting, so a key enabled on the destination plane overrides the
	// blend's destination key. Only the low two bits are kept, with bit 2 set: enable 3 gives 7,
	// and enable 5 gives 5.
	if (dst->ColorKey_Enable) {
		b->DstKeyMode = (dst->ColorKey_Enable & 3) | 4;
		b->DstKey = dst->ColorKey;
	}
}

int KGPU_OP_Q3_Fill(KER_GPU_PLANE *pstDst, _ST_KER_GPU_FILL_SETTING *pstFill,
		    _ST_KER_GPU_BLEND_SETTING *pstBlend)
{
	ST_KGPU_Q3_HW_SETTING s;
	int engine, ret;

	// The blend parameters are required only when a blend setting is given.
	if (q3_required(__func__, pstDst, "pstDst") ||
	    q3_required(__func__, pstFill, "pstFillSetting") ||
	    (pstBlend && q3_required(__func__, pstBlend->pstGpuBlendParam,
				     "pstBlendSetting->pstGpuBlendParam")))
		return -22;
	if (pstFill->FillMode != KER_GPU_FILL_SOLID && pstFill->FillMode != KER_GPU_FILL_GRADIENT)
		return -22;
	_KGPU_Trace_Planes(pstBlend ? pstDst : NULL, NULL, pstDst);
	_KGPU_Trace_Setting_Fill(pstFill);
	_KGPU_Trace_Setting_Blend(pstBlend);
	engine = _KGPU_OP_Q3_Get_HwID(Q3_CTX, pstDst);
	memset(&s, 0, sizeof(s));
	// Blending a fill reads the destination back through the first source unit, at the same clip
	// origin it is written at.
	if (pstBlend) {
		ret = _GPU_Q3_Plane_to_HwReadSetting(pstDst, cx(pstDst), cy(pstDst), &s.stSrc1);
		if (ret)
			return ret;
	}
	ret = _GPU_Q3_Plane_to_HwWriteSetting(pstDst, cx(pstDst), cy(pstDst), &s.stDst);
	if (ret)
		return ret;

	s.stFunc.Src1_blend_only = pstBlend ? 1 : 0;
	q3_func_common(&s, pstDst);

	s.stScaler.DstW = pstDst->W - 1;
	s.stScaler.DstH = pstDst->H - 1;
	if (pstBlend) {
		// The read-back size is checked only when blending. The first source is then read 1:1,
		// e.g. W = 100 gives EndPhaseH = 99 * 0x8001 = 0x318063.
		if (q3_src_size(pstDst))
			return -33;
		s.stScaler.SrcW = pstDst->W - 1;
		s.stScaler.SrcH = pstDst->H - 1;
		s.stScaler.FactorH = s.stScaler.FactorV = 0x8001;
		s.stScaler.EndPhaseH = (pstDst->W - 1) * 0x8001;
		s.stScaler.EndPhaseV = (pstDst->H - 1) * 0x8001;
	}

	s.PatGenUsed = 1;
	s.stPatGen.Enable = 1;
	// A solid fill uses its colour as the start colour, with the widest bounds: 0xFFFFFFFF upper
	// and 0 lower.
	if (pstFill->FillMode == KER_GPU_FILL_SOLID) {
		s.stPatGen.StartColor = pstFill->Color;
		s.stPatGen.UpperBound = 0xFFFFFFFF;
		s.stPatGen.LowerBound = 0;
	} else {
		_KGPU_Q3_Gradient_Setting(pstFill, &s.stPatGen);
		_KGPU_Q3_GradientFill_ColorTransform(pstFill, &s.stDst);
	}

	if (pstBlend) {
		s.stBlend.FillBlend = 1;
		q3_blend_from_setting(&s.stBlend, pstBlend);
	} else {
		s.stBlend.sA_Mode = 2;
		s.stBlend.Coef_dC = 1;
		s.stBlend.Coef_dA = 1;
	}
	q3_dst_plane_key(&s.stBlend, pstDst);

	// When blending, the destination is passed as the first source, so the guard judges the
	// read-back too. The list kind stays fill.
	return q3_run(__func__, engine, &s, pstBlend ? pstDst : NULL, NULL, pstDst, Q3_LIST_FILL,
		      false);
}

/* ------------------------------------------------------------------------ */
/* Copy                                                                      */

static bool q3_format_differs(const KER_GPU_PLANE *a, const KER_GPU_PLANE *b)
{
	// True for a format or 24-bit mode mismatch, or when either plane asks for pre-alpha or a
	// fixed value. Callers only warn and carry on.
	return a->FormatMode != b->FormatMode || a->Bit24Mode != b->Bit24Mode ||
	       a->scl_PreAlpha || b->scl_PreAlpha || a->FixedValue_Enable ||
	       b->FixedValue_Enable;
}

int KGPU_OP_Q3_Copy(KER_GPU_PLANE *pstSrc, KER_GPU_PLANE *pstDst)
{
	ST_KGPU_Q3_HW_SETTING s;
	int engine, ret;

	// A format difference only logs a warning; the copy still runs.
	if (q3_required(__func__, pstSrc, "pstSrc") || q3_required(__func__, pstDst, "pstDst"))
		return -22;
	if (q3_format_differs(pstSrc, pstDst))
		KGPU_OP_WRN("[WRN]Copy mode not support format transform !!!!!!!!!!!!!!\n");
	_KGPU_Trace_Planes(NULL, pstSrc, pstDst);
	if (q3_src_size(pstSrc))
		return -33;
	engine = _KGPU_OP_Q3_Get_HwID(Q3_CTX, pstDst);
	memset(&s, 0, sizeof(s));
	ret = _GPU_Q3_Plane_to_HwReadSetting(pstSrc, cx(pstSrc), cy(pstSrc), &s.stSrc2);
	if (ret)
		return ret;
	ret = _GPU_Q3_Plane_to_HwWriteSetting(pstDst, cx(pstDst), cy(pstDst), &s.stDst);
	if (ret)
		return ret;
	// The matrix simplification runs after both units are staged and before the function bits are
	// set.
	_GPU_Matrix_Simplification(&s.stSrc2, &s.stDst);

	s.stFunc.Src2 = 1;
	// The vsync source callback is called only when the core installed one; the Vsync_Trigger bit
	// is set either way.
	if (pstDst->Vsync_Trigger) {
		s.stFunc.Vsync_Trigger = 1;
		if (Q3_CTX->pfnVsyncSource)
			Q3_CTX->pfnVsyncSource(pstDst->Vsync_Source);
	}
	if (pstDst->Hsync_Limit) {
		s.stFunc.Hsync_Limit = 1;
		s.stFunc.Hsync_Limit_Value = pstDst->Hsync_Limit_Value;
	}
	// A bottom-up destination sets FRE 6 and DstVflipSeq.
	if (pstDst->BottomUp) {
		s.stFunc.FRE = 6;
		s.stFunc.DstVflipSeq = 1;
	}
	q3_func_common(&s, pstDst);

	s.stScaler.SrcW = pstSrc->W - 1;
	s.stScaler.SrcH = pstSrc->H - 1;
	s.stScaler.DstW = pstDst->W - 1;
	s.stScaler.DstH = pstDst->H - 1;

	s.stBlend.sA_Mode = 2;
	s.stBlend.Coef_dC = 1;
	s.stBlend.Coef_dA = 1;
	// Only the low three bits of the source key enable are kept.
	if (pstSrc->ColorKey_Enable) {
		s.stBlend.SrcKeyMode = pstSrc->ColorKey_Enable & 7;
		s.stBlend.SrcKey = pstSrc->ColorKey;
	}
	q3_dst_plane_key(&s.stBlend, pstDst);

	return q3_run(__func__, engine, &s, NULL, pstSrc, pstDst, Q3_LIST_COPY, false);
}

/* ------------------------------------------------------------------------ */
/* Scale and blend-scale                                                     */

int KGPU_OP_Q3_Scale_LowPassFilter(KER_GPU_PLANE *pstSrc, KER_GPU_PLANE *pstDst,
				   _ST_KER_GPU_SCLP_SETTING *pstScale)
{
	ST_KGPU_Q3_HW_SETTING s;
	ST_KGPU_SCALING_CTX c;
	int engine, ret;

	// Batch destinations are refused with -38, and the list kind is Q3_LIST_NONE.
	if (q3_required(__func__, pstSrc, "pstSrc") || q3_required(__func__, pstDst, "pstDst"))
		return -22;
	if (pstDst->stBatch.Count)
		return -38;
	_KGPU_Trace_Planes(pstSrc, NULL, pstDst);
	_KGPU_Trace_Setting_Scale(pstScale);
	engine = _KGPU_OP_Q3_Get_HwID(Q3_CTX, pstDst);
	// The scaling context decides the source and destination origins, sizes, modes and whether the
	// scaler runs. Its computed source height is checked, not the plane's.
	ret = _KGPU_Q3_Scaling_Setting(pstSrc, pstDst, pstScale, &c);
	if (ret) {
		KGPU_OP_ERR("%s() Scaling_Setting Fail(%d) !!!!\n", __func__, ret);
		return ret;
	}
	if (c.SrcH > KGPU_SRC_H_LIMIT)
		return -33;
	memset(&s, 0, sizeof(s));
	ret = _GPU_Q3_Plane_to_HwReadSetting(pstSrc, c.SrcX, c.SrcY, &s.stSrc1);
	if (ret)
		return ret;
	ret = _GPU_Q3_Plane_to_HwWriteSetting(pstDst, c.DstX, c.DstY, &s.stDst);
	if (ret)
		return ret;
	_GPU_Matrix_Simplification(&s.stSrc1, &s.stDst);

	s.stFunc.Scaler = c.Scaling_Mode;
	s.stFunc.LowPass = c.LowPass_Mode;
	// When not scaling, the source is used only as blend input.
	s.stFunc.Src1 = c.Scaling;
	s.stFunc.Src1_blend_only = !c.Scaling;
	s.stSrc1.Alpha0Fix0 = 1;
	q3_func_common(&s, pstDst);
	kgpu_scaling_to_unit(&c, &s.stScaler);

	// Source coefficients are set where copy and plain fill set destination ones.
	s.stBlend.sA_Mode = 2;
	s.stBlend.Coef_sC = 1;
	s.stBlend.Coef_sA = 1;
	// Coefficients are loaded only when the context scales.
	return q3_run(__func__, engine, &s, pstSrc, NULL, pstDst, Q3_LIST_NONE, c.Scaling);
}

int KGPU_OP_Q3_BlendScale(KER_GPU_PLANE *pstSrc1, KER_GPU_PLANE *pstSrc2,
			  KER_GPU_PLANE *pstDst, _ST_KER_GPU_BLEND_SETTING *pstBlend,
			  _ST_KER_GPU_SCLP_SETTING *pstScale)
{
	ST_KGPU_Q3_HW_SETTING s;
	ST_KGPU_SCALING_CTX c;
	int engine, ret;
	bool same;

	if (q3_required(__func__, pstSrc1, "pstSrc1") ||
	    q3_required(__func__, pstSrc2, "pstSrc2") ||
	    q3_required(__func__, pstDst, "pstDst") ||
	    q3_required(__func__, pstBlend, "pstBlendSetting") ||
	    q3_required(__func__, pstBlend->pstGpuBlendParam, "pstBlendSetting->pstGpuBlendParam"))
		return -22;
	// The second source is read at the destination's coordinates, so it must match the destination
	// size, or -33 is returned.
	if (pstSrc2->W != pstDst->W || pstSrc2->H != pstDst->H)
		return -33;
	if (pstSrc1->FlipCode > 7) {
		KGPU_OP_ERR("enFlipRotateMode(%d) not support !!!!!!!!!!!!!!\n", pstSrc1->FlipCode);
		return -22;
	}
	_KGPU_Trace_Planes(pstSrc1, pstSrc2, pstDst);
	_KGPU_Trace_Setting_Blend(pstBlend);
	_KGPU_Trace_Setting_Scale(pstScale);
	engine = _KGPU_OP_Q3_Get_HwID(Q3_CTX, pstDst);
	ret = _KGPU_Q3_Scaling_Setting(pstSrc1, pstDst, pstScale, &c);
	if (ret) {
		KGPU_OP_ERR("%s() Scaling_Setting Fail(%d) !!!!\n", __func__, ret);
		return ret;
	}
	KGPU_OP_TRC("[TRC]Hw Scaling size %dx%d -> %dx%d\n", c.SrcW, c.SrcH, c.DstW, c.DstH);
	if (c.SrcH > KGPU_SRC_H_LIMIT)
		return -33;
	memset(&s, 0, sizeof(s));
	ret = _GPU_Q3_Plane_to_HwReadSetting(pstSrc1, c.SrcX, c.SrcY, &s.stSrc1);
	// The second source is read at the destination origin, shifted by the difference of the two
	// clip origins. Example: c.DstX 14, cx(src2) 30, cx(dst) 10 gives x = 34.
	if (!ret)
		ret = _GPU_Q3_Plane_to_HwReadSetting(pstSrc2, c.DstX + cx(pstSrc2) - cx(pstDst),
						     c.DstY + cy(pstSrc2) - cy(pstDst), &s.stSrc2);
	if (!ret)
		ret = _GPU_Q3_Plane_to_HwWriteSetting(pstDst, c.DstX, c.DstY, &s.stDst);
	if (ret)
		return ret;

	s.stFunc.Scaler = c.Scaling_Mode;
	s.stFunc.LowPass = c.LowPass_Mode;
	s.stFunc.FRE = pstSrc1->FlipCode;
	// Three cases: same size with a flip code reads the first source turned; same size without one
	// uses the first source only as blend input; any size change runs both sources with the first
	// scaled.
	same = pstSrc1->W == pstDst->W && pstSrc1->H == pstDst->H;
	if (same && pstSrc1->FlipCode) {
		/* The first source is read turned or mirrored onto the destination. */
		s.stFunc.AccessMode = 1;
		s.stFunc.Src1 = 1;
		s.stFunc.Src2 = 1;
		s.stSrc1.Alpha0Fix0 = 1;
	} else if (same) {
		s.stFunc.Src2 = 1;
		s.stFunc.Src1_blend_only = 1;
	} else {
		s.stFunc.Src1 = 1;
		s.stFunc.Src2 = 1;
		s.stSrc1.Alpha0Fix0 = 1;
	}
	q3_func_common(&s, pstDst);
	kgpu_scaling_to_unit(&c, &s.stScaler);

	q3_blend_from_setting(&s.stBlend, pstBlend);
	s.stBlend.FillBlend = 0;
	// Overwrites q3_blend_from_setting's key mode: bit 2 is always set, so a disabled key gives 4
	// rather than 0.
	s.stBlend.DstKeyMode = pstBlend->DstColorKey_Enable | 4;
	// A key on the first source's plane replaces the blend's source key, and a destination plane
	// key is applied last.
	if (pstSrc1->ColorKey_Enable) {
		s.stBlend.SrcKeyMode = pstSrc1->ColorKey_Enable & 7;
		s.stBlend.SrcKey = pstSrc1->ColorKey;
	}
	q3_dst_plane_key(&s.stBlend, pstDst);

	// Coefficients are loaded exactly when the first source is enabled, which includes the
	// same-size flip case.
	return q3_run(__func__, engine, &s, pstSrc1, pstSrc2, pstDst, Q3_LIST_BLEND,
		      s.stFunc.Src1);
}

/* ------------------------------------------------------------------------ */
/* Flip/rotate                                                               */

int KGPU_OP_Q3_FlipRotate(KER_GPU_PLANE *pstSrc, KER_GPU_PLANE *pstDst,
			  EN_KER_GPU_FLIP_ROTATE_MODE enMode)
{
	ST_KGPU_Q3_HW_SETTING s;
	u32 tw, th;
	int engine, ret;

	// Batch destinations are refused with -38, and the mode must be 0-7.
	if (q3_required(__func__, pstSrc, "pstSrc") || q3_required(__func__, pstDst, "pstDst"))
		return -22;
	if (enMode > 7) {
		KGPU_OP_ERR("enFlipRotateMode(%d) not support !!!!!!!!!!!!!!\n", enMode);
		return -22;
	}
	if (pstDst->stBatch.Count)
		return -38;
	// Odd modes swap the destination's sides. Example: mode 1 with a 1080x1920 destination gives a
	// 1920x1080 target, which a 1920x1080 source fills 1:1 with no taps or scaler.
	tw = enMode & 1 ? pstDst->H : pstDst->W;
	th = enMode & 1 ? pstDst->W : pstDst->H;
	// Only enlarging is allowed: a source larger than the target on either side gives -33.
	if (pstSrc->W > tw || pstSrc->H > th) {
		KGPU_OP_ERR("%s()  block mode scaling %d:%d to %d:%d\n", __func__, pstSrc->W,
			    pstSrc->H, tw, th);
		return -33;
	}
	if (q3_src_size(pstSrc))
		return -33;
	// A format difference only logs a warning; the operation still runs.
	if (q3_format_differs(pstSrc, pstDst))
		KGPU_OP_WRN("[WRN]Flip Rotate mode not support format transform FormatMode(%d != %d), 24bit mode (%d != %d), scl_PreAlpha(%d), FixedValue_Enable(%d, %d)!!!!!!!!!!!!!!\n",
			    pstSrc->FormatMode, pstDst->FormatMode, pstSrc->Bit24Mode,
			    pstDst->Bit24Mode, pstSrc->scl_PreAlpha, pstSrc->FixedValue_Enable,
			    pstDst->FixedValue_Enable);
	_KGPU_Trace_Planes(pstSrc, NULL, pstDst);
	engine = _KGPU_OP_Q3_Get_HwID(Q3_CTX, pstDst);
	memset(&s, 0, sizeof(s));
	ret = _GPU_Q3_Plane_to_HwReadSetting(pstSrc, cx(pstSrc), cy(pstSrc), &s.stSrc1);
	if (ret)
		return ret;
	ret = _GPU_Q3_Plane_to_HwWriteSetting(pstDst, cx(pstDst), cy(pstDst), &s.stDst);
	if (ret)
		return ret;
	_GPU_Matrix_Simplification(&s.stSrc1, &s.stDst);

	s.stFunc.AccessMode = 1;
	s.stFunc.FRE = enMode;
	s.stFunc.Src1 = 1;
	// A source that exactly fills the target runs with the scaler and taps off; a smaller one
	// enlarges through them.
	if (pstSrc->W == tw && pstSrc->H == th) {
		s.stFunc.Tap = 0;
		s.stFunc.Scaler = 0;
	} else {
		s.stFunc.Tap = 1;
		s.stFunc.Scaler = 1;
	}
	q3_func_common(&s, pstDst);

	s.stScaler.SrcW = pstSrc->W - 1;
	s.stScaler.SrcH = pstSrc->H - 1;
	s.stScaler.DstW = tw - 1;
	s.stScaler.DstH = th - 1;
	/* The 40-bit step: sources of 8192 pixels and more need the high byte. */
	_KGPU_Q3_Scaling_Step_Calc(pstSrc->W, tw, &s.stScaler.HiFactorH, &s.stScaler.FactorH);
	_KGPU_Q3_Scaling_Step_Calc(pstSrc->H, th, &s.stScaler.HiFactorV, &s.stScaler.FactorV);
	// Both end phases start from phase 0 and span the whole target side.
	kgpu_end_phase(0, 0, s.stScaler.FactorH, s.stScaler.HiFactorH, tw,
		       &s.stScaler.EndPhaseH, &s.stScaler.EndHiH);
	kgpu_end_phase(0, 0, s.stScaler.FactorV, s.stScaler.HiFactorV, th,
		       &s.stScaler.EndPhaseV, &s.stScaler.EndHiV);

	s.stBlend.sA_Mode = 2;
	s.stBlend.Coef_sC = 1;
	s.stBlend.Coef_sA = 1;
	// No list, and no coefficients are loaded even when enlarging.
	return q3_run(__func__, engine, &s, pstSrc, NULL, pstDst, Q3_LIST_NONE, false);
}

/* ------------------------------------------------------------------------ */
/* Command mode                                                              */

int KGPU_OP_Q3_CmdMode(u32 u32CmdPhyAddr)
{
	// Always engine 0. The list at u32CmdPhyAddr belongs to the caller and is never freed here. An
	// address of 0 is refused with -22, since 0 in PC_SET_BY_ARM means no list.
	const ST_KER_GPU_INIT *c = Q3_CTX;
	const ST_KER_GPU_HW_REG *hw;
	ktime_t t0 = 0;
	bool list_err;
	u32 status;
	int ret;

	if (!u32CmdPhyAddr)
		return -22;
	ret = _KGPU_OP_Q3_preprocessing(0, &t0);
	if (ret)
		return ret;
	hw = q3_hw(0);
	_GPU_Q3_SwReset(0);
	// Sets AGE_FIN_STRICT after the reset and before the list address is installed.
	kgpu_reg_or(hw, AGE_DST_ADDR_HI, AGE_FIN_STRICT);
	kgpu_cp_wr(hw, CP_PC_SET_BY_ARM, u32CmdPhyAddr);
	// Always blocking. A trigger failure resets the engine before the list state is read.
	ret = _GPU_Q3_Go(0, KER_GPU_TRIGGER_BLOCK, NULL, NULL, NULL, NULL);
	if (ret < 0)
		_GPU_Q3_SwReset(0);
	// Bit 1 of CP_STATUS is read as the list error before PC_SET_BY_ARM is cleared.
	list_err = kgpu_cp_rd(hw, CP_STATUS) & BIT(1);
	kgpu_cp_wr(hw, CP_PC_SET_BY_ARM, 0);
	status = kgpu_reg_rd(hw, AGE_STATUS);
	q3_after_run(0, status);
	if (c->pfnUnlock)
		c->pfnUnlock(0);
	q3_time_diff(__func__, t0);
	return q3_result(__func__, ret, status, list_err);
}

/* ------------------------------------------------------------------------ */
/* Core hooks                                                                */

void KGPU_OP_Q3_trigger(int engine)
{
	// The start path is chosen by PC_SET_BY_ARM, which the reset zeroes and only list runs set.
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);

	if (!hw || !hw->Gpu_RegReMap || !hw->Cpu_RegReMap)
		return;
	if (kgpu_cp_rd(hw, CP_PC_SET_BY_ARM)) {
		KGPU_CORE_TRC("[TRC_DRV_GPU]Q3 trigger for cmd mode !!!!\n");
		// The command processor is started with two writes to CP_PC_SETTING: CP_PC_MODE, then
		// CP_PC_GO.
		kgpu_cp_wr(hw, CP_PC_SETTING, CP_PC_MODE);
		kgpu_cp_wr(hw, CP_PC_SETTING, CP_PC_GO);
	} else {
		// A plain run is started by setting bit 0 of AGE_CTRL.
		kgpu_reg_or(hw, AGE_CTRL, 1);
	}
}

int KGPU_OP_Q3_irq_handle(int engine)
{
	// Returns -1 when unmapped or on a list error. A plain run returns 1 while the engine is busy
	// and 0 otherwise; a list run returns bit 0 of CP_STATUS.
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);
	u32 status, cpu;

	if (!hw || !hw->Gpu_RegReMap || !hw->Cpu_RegReMap)
		return -1;
	if (Q3_CTX->HwVersion == 4)
		kgpu_reg_wr(hw, AGE_CTRL, AGE_Q5_IRQ_ACK);
	// Clears the finish and run-length-overflow interrupt bits and keeps the rest of the register.
	kgpu_reg_wr(hw, AGE_DST_ADDR_HI, kgpu_reg_rd(hw, AGE_DST_ADDR_HI) &
					 ~(AGE_FIN_INT | AGE_FIN_RL_OVF));
	status = kgpu_reg_rd(hw, AGE_STATUS);
	// Without an installed list address, only the engine status is judged.
	if (!kgpu_cp_rd(hw, CP_PC_SET_BY_ARM))
		return (status & AGE_STATUS_BUSY) ? 1 : 0;
	cpu = kgpu_cp_rd(hw, CP_STATUS);
	if (cpu & BIT(1)) {
		KGPU_OP_PRINT(KGPU_OP_DBG_ISR, "[REG]AGE2 ISR, status = 0x%X, 0x%X\n", status, cpu);
		return -1;
	}
	// Only list interrupts without an error are recorded, for KGPU_OP_Q3_status to print.
	g_kgpu_q3_irq_pc = kgpu_cp_rd(hw, CP_PC);
	g_kgpu_q3_cmd_irq_cnt++;
	return cpu & BIT(0);
}

int KGPU_OP_Q3_status(int engine, u32 *out)
{
	// Returns -1 when unmapped, -16 while busy, and 1 when finished without an interrupt. *out
	// gets the engine status only on the plain path and 0 otherwise.
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);
	u32 status, cpu, pc, last, base;

	if (!hw || !hw->Gpu_RegReMap || !hw->Cpu_RegReMap) {
		if (out)
			*out = 0;
		return -1;
	}
	// Bit 0 of CP_PC_SETTING selects the command-processor path. Offsets are printed relative to
	// the installed list base, e.g. PC 0x1040 with base 0x1000 prints 64.
	if (kgpu_cp_rd(hw, CP_PC_SETTING) & BIT(0)) {
		cpu = kgpu_cp_rd(hw, CP_STATUS);
		pc = kgpu_cp_rd(hw, CP_PC);
		last = kgpu_cp_rd(hw, CP_LAST_PC);
		base = kgpu_cp_rd(hw, CP_PC_SET_BY_ARM);
		if (out)
			*out = 0;
		// A busy command processor prints and dumps only as often as kgpu_report_once allows, and
		// -16 is returned either way.
		if (cpu & BIT(0)) {
			if (kgpu_report_once(engine)) {
				printk(KERN_INFO "%s() busy = 0x%X\n", __func__, cpu);
				printk(KERN_INFO "%s() PC = 0x%X\n", __func__, pc);
				printk(KERN_INFO "%s() Last PC = 0x%X\n", __func__, last);
				printk(KERN_INFO "%s() Total PC = 0x%X\n", __func__,
				       lower_32_bits(g_kgpu_q3_last_pc));
				printk(KERN_INFO "%s() Irq cnt = 0x%X\n", __func__,
				       g_kgpu_q3_cmd_irq_cnt);
				KGPU_OP_TRC("[TRC]GPU CMD Busy !\n");
				KGPU_OP_Q3_DumpReg(engine);
			}
			return -16;
		}
		if (kgpu_report_once(engine)) {
			printk(KERN_INFO "%s() CMD mode done but no irq !!!!!\n", __func__);
			printk(KERN_INFO "Status = 0x%X\n", cpu);
			printk(KERN_INFO "PC = 0x%X ( %d )\n", pc, pc - base);
			printk(KERN_INFO "Last PC = 0x%X( %d )\n", last, last - base);
			printk(KERN_INFO "Total PC = 0x%X( %d )\n", lower_32_bits(g_kgpu_q3_last_pc),
			       lower_32_bits(g_kgpu_q3_last_pc) - base);
			printk(KERN_INFO "Irq cnt = %d\n", g_kgpu_q3_cmd_irq_cnt);
			KGPU_OP_Q3_DumpReg(engine);
		}
		return 1;
	}
	status = kgpu_reg_rd(hw, AGE_STATUS);
	if (out)
		*out = status;
	if (status & AGE_STATUS_BUSY) {
		KGPU_OP_TRC("[TRC]GPU Busy !!!\n");
		// When the destination waits on a vsync trigger, 0x400000 is ORed into AGE_FUNC before -16
		// is returned.
		if (kgpu_reg_rd(hw, AGE_DST_CTRL) & AGE_VSYNC_TRIGGER)
			kgpu_reg_or(hw, AGE_FUNC, 0x400000);
		return -16;
	}
	KGPU_OP_WRN("[WRN]%s() Hw done but no irq !!!!!\n", __func__);
	KGPU_OP_WRN("[WRN]%s() PC = 0x%X\n", __func__, kgpu_reg_rd(hw, AGE_RESULT0));
	return 1;
}

void KGPU_OP_Q3_DumpReg(int engine)
{
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);
	u32 off;

	printk(KERN_INFO "[DBG_OP_GPU]%s()\n", __func__);
	if (!hw || !hw->Gpu_RegReMap || !hw->Cpu_RegReMap)
		return;
	// Four registers per line, from offset 0 through AGE_REG_LAST inclusive, each line tagged with
	// its address on the engine bus.
	for (off = 0; off <= AGE_REG_LAST; off += 16)
		printk(KERN_INFO "[DBG_OP_GPU]0x%08x: %08x %08x %08x %08x \n",
		       hw->Gpu_RegBase + off, kgpu_reg_rd(hw, off), kgpu_reg_rd(hw, off + 4),
		       kgpu_reg_rd(hw, off + 8), kgpu_reg_rd(hw, off + 12));
	// The command-processor registers are dumped only while a list address is installed.
	if (kgpu_cp_rd(hw, CP_PC_SET_BY_ARM)) {
		printk(KERN_INFO "[DBG_OP_GPU]CPU Status    : 0x%X\n", kgpu_cp_rd(hw, CP_STATUS));
		printk(KERN_INFO "[DBG_OP_GPU]ERROR_CMD_LSB : 0x%X\n", kgpu_cp_rd(hw, CP_ERROR_CMD_LSB));
		printk(KERN_INFO "[DBG_OP_GPU]ERROR_CMD_NSB : 0x%X\n", kgpu_cp_rd(hw, CP_ERROR_CMD_NSB));
		printk(KERN_INFO "[DBG_OP_GPU]PC            : 0x%X\n", kgpu_cp_rd(hw, CP_PC));
		printk(KERN_INFO "[DBG_OP_GPU]LAST_PC       : 0x%X\n", kgpu_cp_rd(hw, CP_LAST_PC));
		printk(KERN_INFO "[DBG_OP_GPU]PC_SET_BY_ARM : 0x%X\n", kgpu_cp_rd(hw, CP_PC_SET_BY_ARM));
		printk(KERN_INFO "[DBG_OP_GPU]PC_Setting    : 0x%X\n", kgpu_cp_rd(hw, CP_PC_SETTING));
	}
}

int KGPU_OP_Q3_Which_IP_Use_Bus(int engine)
{
	const ST_KER_GPU_HW_REG *hw = q3_hw(engine);

	// Only the engine register block is read here, so only its mapping is checked. The result is 1
	// when the AGE_BUS_OWNER bit is set.
	if (!hw || !hw->Gpu_RegReMap)
		return 0;
	return (kgpu_reg_rd(hw, AGE_DST_CTRL) & AGE_BUS_OWNER) ? 1 : 0;
}
