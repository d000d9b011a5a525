// SPDX-License-Identifier: GPL-2.0
/* Test-only operation layer; see kgpu_op_fake.h. */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/io.h>
#include "kgpu_op_fake.h"

// Records each GPU operation call into a bounded log in the kgpu_fake global, then acts as the
// backend by calling the lock, trigger and unlock callbacks that KGPU_OP_Initial copied into
// kgpu_fake.init. Results come from fields a test presets in kgpu_fake, such as op_result, rl_size
// and status_result; status_result starts negative, so status queries fail until a test changes
// it. KGPU_OP_Initial has to run before any operation that reaches fake_run, which returns -19
// while no lock callback is stored. The remaining entry points only count calls, store their
// arguments, flip bits in the global mask words or return fixed answers.
struct kgpu_fake kgpu_fake = { .status_result = -16 };

unsigned int g_GpuFeatureMask;
unsigned int g_GpuHwIssue;
unsigned int g_GpuIssueMask;
// Starts at 1, the same value KGPU_OP_Disable_All_DbgMask restores, so bit 0 is set in both
// states.
unsigned int g_GpuOpDbgMask = 1;
unsigned int g_Debug_Register_Msg;

// Hands out the next zeroed record tagged with op and advances ncalls. Once KGPU_FAKE_MAX_CALLS
// records exist it returns NULL: callers skip the recording but still run the operation, so
// earlier records are never overwritten.
static struct kgpu_fake_call *fake_call(int op)
{
	struct kgpu_fake_call *c;

	if (kgpu_fake.ncalls >= KGPU_FAKE_MAX_CALLS)
		return NULL;
	c = &kgpu_fake.calls[kgpu_fake.ncalls++];
	memset(c, 0, sizeof(*c));
	c->op = op;
	return c;
}

/* Lock, start, trigger, unlock: what a backend does with the record. */
static int fake_run(KER_GPU_PLANE *dst)
{
	ST_KER_GPU_OP_OPTION *opt = dst ? dst->pstOption : NULL;
	// The engine index falls back to 0 when there is no option record or HwId is not below
	// init.HwNum; with HwNum 2 and HwId 5 the run goes to engine 0.
	int hw = (opt && opt->HwId < kgpu_fake.init.HwNum) ? opt->HwId : 0;
	u32 mode = opt ? opt->NonBlock : 0;
	int ret;

	// Not initialised: fails before any callback is touched.
	if (!kgpu_fake.init.pfnLock)
		return -19;
	ret = kgpu_fake.init.pfnLock(hw);
	kgpu_fake.lock_result = ret;
	if (ret)
		return ret;
	ret = kgpu_fake.init.pfnTrigger(hw, mode, opt ? opt->pfnDone : NULL,
					opt ? opt->pDoneArg : NULL, NULL, NULL);
	kgpu_fake.run_result = ret;
	// A blocking run always unlocks; a non-blocking run leaves the engine locked after the trigger
	// unless the test sets unlock_after_nonblock.
	if (!mode || kgpu_fake.unlock_after_nonblock)
		kgpu_fake.init.pfnUnlock(hw);
	// Every negative trigger result is reported as -16 whatever its own value; run_result keeps
	// the original.
	if (ret < 0)
		return -16;
	// A successful non-blocking start answers 0; a blocking one answers the preset op_result.
	return mode ? 0 : kgpu_fake.op_result;
}

static void fake_batch(struct kgpu_fake_call *c, const KER_GPU_PLANE *dst)
{
	int i;

	// Records at most the first 8 rectangles. Stride is in bytes and applies to all four arrays
	// alike, so with Stride 8, entry 2 is read 16 bytes past pX, pY, pW and pH; Count 0 records
	// nothing.
	for (i = 0; i < dst->stBatch.Count && i < 8; i++) {
		size_t step = (size_t)i * dst->stBatch.Stride;

		c->batch[i][0] = *(const u16 *)((const u8 *)dst->stBatch.pX + step);
		c->batch[i][1] = *(const u16 *)((const u8 *)dst->stBatch.pY + step);
		c->batch[i][2] = *(const u16 *)((const u8 *)dst->stBatch.pW + step);
		c->batch[i][3] = *(const u16 *)((const u8 *)dst->stBatch.pH + step);
	}
}

int KGPU_OP_Fill(KER_GPU_PLANE *pstDst, _ST_KER_GPU_FILL_SETTING *pstFill,
		 _ST_KER_GPU_BLEND_SETTING *pstBlend)
{
	struct kgpu_fake_call *c = fake_call(FAKE_FILL);

	if (c) {
		c->dst = *pstDst;
		c->fill = *pstFill;
		if (pstBlend) {
			c->has_blend = 1;
			c->blend = *pstBlend;
			// Also copies the parameter block the blend setting points to, so that pointer must
			// not be null whenever pstBlend is given.
			c->param = *pstBlend->pstGpuBlendParam;
		}
		fake_batch(c, pstDst);
	}
	return fake_run(pstDst);
}

int KGPU_OP_Copy(KER_GPU_PLANE *pstSrc, KER_GPU_PLANE *pstDst)
{
	struct kgpu_fake_call *c = fake_call(FAKE_COPY);

	if (c) {
		c->src1 = *pstSrc;
		c->dst = *pstDst;
		fake_batch(c, pstDst);
	}
	// The run-length size is written back to the caller's destination before the run, even when
	// the record log is full.
	if (pstDst->RunLen_Enable)
		pstDst->RunLen_Size = kgpu_fake.rl_size;
	return fake_run(pstDst);
}

int KGPU_OP_Scale_LowPassFilter(KER_GPU_PLANE *pstSrc, KER_GPU_PLANE *pstDst,
				_ST_KER_GPU_SCLP_SETTING *pstScale)
{
	struct kgpu_fake_call *c = fake_call(FAKE_SCALE);

	if (c) {
		c->src1 = *pstSrc;
		c->dst = *pstDst;
		if (pstScale) {
			c->has_scale = 1;
			c->scale = *pstScale;
		}
		fake_batch(c, pstDst);
	}
	return fake_run(pstDst);
}

int KGPU_OP_BlendScale(KER_GPU_PLANE *pstSrc1, KER_GPU_PLANE *pstSrc2, KER_GPU_PLANE *pstDst,
		       _ST_KER_GPU_BLEND_SETTING *pstBlend, _ST_KER_GPU_SCLP_SETTING *pstScale)
{
	struct kgpu_fake_call *c = fake_call(FAKE_BLEND);

	if (c) {
		c->src1 = *pstSrc1;
		c->src2 = *pstSrc2;
		c->dst = *pstDst;
		// Unlike KGPU_OP_Fill, a blend setting is required here and is always recorded.
		c->has_blend = 1;
		c->blend = *pstBlend;
		c->param = *pstBlend->pstGpuBlendParam;
		if (pstScale) {
			c->has_scale = 1;
			c->scale = *pstScale;
		}
		fake_batch(c, pstDst);
	}
	return fake_run(pstDst);
}

int KGPU_OP_FlipRotate(KER_GPU_PLANE *pstSrc, KER_GPU_PLANE *pstDst,
		       EN_KER_GPU_FLIP_ROTATE_MODE enMode)
{
	struct kgpu_fake_call *c = fake_call(FAKE_ROTATE);

	if (c) {
		c->src1 = *pstSrc;
		c->dst = *pstDst;
		c->mode = enMode;
	}
	return fake_run(pstDst);
}

int KGPU_OP_CmdMode(u32 u32CmdPhyAddr)
{
	// A zero address is refused before anything is recorded or run.
	if (!u32CmdPhyAddr)
		return -22;
	fake_call(FAKE_CMD);
	// With no plane, fake_run uses engine 0 in blocking mode.
	return fake_run(NULL);
}

int KGPU_OP_Initial(ST_KER_GPU_INIT *pstInit)
{
	kgpu_fake.initial_calls++;
	// Copied by value: later runs use the callbacks and register table pointer as they were at
	// this call.
	kgpu_fake.init = *pstInit;
	return kgpu_fake.initial_result;
}

void KGPU_OP_trigger(int engine)
{
	ST_KER_GPU_HW_REG *r = &kgpu_fake.init.pstHwReg[engine];

	// Engines are counted by their lowest bit, so engines 0 and 2 share triggers[0].
	kgpu_fake.triggers[engine & 1]++;
	// Sets bit 0 of the engine's remapped register by read-modify-write and leaves the other bits
	// as they were.
	writel(readl(r->Gpu_RegReMap) | 1, r->Gpu_RegReMap);
}

int KGPU_OP_irq_handle(int engine)
{
	return kgpu_fake.irq_result;
}

// Always reports status 0 and answers the preset status_result.
int KGPU_OP_status(int engine, u32 *pu32Status)
{
	kgpu_fake.status_calls++;
	*pu32Status = 0;
	return kgpu_fake.status_result;
}

void KGPU_OP_DumpReg(int engine)
{
	kgpu_fake.dump_calls++;
}

// Counts into the same dump_calls as KGPU_OP_DumpReg.
void KGPU_OP_ReportReg(int engine)
{
	kgpu_fake.dump_calls++;
}

int KGPU_OP_Use_Apu(int engine)
{
	return 0;
}

int KGPU_OP_Set_Speed_Limit(u32 u32Num, u32 u32Den)
{
	kgpu_fake.speed_num = u32Num;
	kgpu_fake.speed_den = u32Den;
	return 0;
}

int KGPU_OP_Resume(void)
{
	return 0;
}

void KGPU_OP_ToggleDbgMask(int n)
{
	// n from 1 to 11 flips bit n-1: n 3 flips bit 2 (value 4), and n 1 clears the bit 0 the mask
	// starts with; any other n is ignored.
	if (n >= 1 && n <= 11)
		g_GpuOpDbgMask ^= 1u << (n - 1);
}

void KGPU_OP_Toggle_FetureMask(int bit)
{
	// Counted even when bit is out of range and nothing is flipped.
	kgpu_fake.toggles[0]++;
	if (bit >= 0 && bit < 32)
		g_GpuFeatureMask ^= 1u << bit;
}

void KGPU_OP_Toggle_IssueMask(int bit)
{
	kgpu_fake.toggles[1]++;
	if (bit >= 0 && bit < 32)
		g_GpuIssueMask ^= 1u << bit;
}

void KGPU_OP_Reset_IssueMask(void)
{
	g_GpuIssueMask = 0;
}

void KGPU_OP_Disable_All_DbgMask(void)
{
	g_GpuOpDbgMask = 1;
}

void KGPU_OP_PrintDbgGroup(int first)
{
	printk(KERN_INFO "op mask from %d\n", first);
}

void KGPU_OP_PrintFeatureGroup(int first)
{
	printk(KERN_INFO "features from %d\n", first);
}

void KGPU_OP_PrintIssueGroup(int first)
{
	printk(KERN_INFO "issues from %d\n", first);
}

/* The format knowledge the exec layer asks for: 4-byte pixels in one buffer. */
int KGPU_OP_Plane_Buffers(u8 u8Format, u8 u8Bit24Mode, u8 u8SeparateUV)
{
	// One buffer for every format and mode.
	return 1;
}

bool KGPU_OP_Plane_Palette(u8 u8Format, u8 u8Bit24Mode, u8 u8SeparateUV)
{
	return false;
}

void KGPU_OP_Reset(int engine)
{
	kgpu_fake.reset_calls++;
}
