// fwupdate's callbacks as the update thread calls them: gray-list skips, the
// choice of payload buffer and the gray list's own image.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "capture.h"
#include "crv_container.h"
#include "crv_ostrel_ctx.h"
#include "gray_list.h"
#include "storage_buffers.h"
#include "update_policy.h"

namespace {

// Each test starts from a fresh temporary folder, the gray list released and off, and both buffers
// reporting no free bytes, so a test gets room or a list only by setting them itself; hdr and
// handle describe the one image a test builds with image().
class UpdatePolicy : public ::testing::Test {
protected:
	// Value-initialised, so every header field image() does not write stays zero.
	crv_per_img_hdr hdr{};
	crv_per_img_handle handle{};
	std::string dir;
	std::string payload = std::string(4096, 'p');

	void SetUp() override
	{
		// mkdtemp replaces the XXXXXX in place, which is why the template is a writable array and
		// not a string literal.
		char tmpl[] = "/tmp/crv-policy-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		release_gray_image_list();
		gray_image_list.enable = 0;
		storage_buffer_cfg[PRIMARY_BUFFER].free_bytes = 0;
		storage_buffer_cfg[SECONDARY_BUFFER].free_bytes = 0;
	}
	void TearDown() override
	{
		// The stream exists only if the test called image().
		if (handle.stream)
			fclose(handle.stream);
		release_gray_image_list();
		gray_image_list.enable = 0;
		// The rm -rf removes whatever the staging tests created under dir, buffer folders and
		// target included.
		std::string cmd = "rm -rf " + dir;
		ASSERT_EQ(system(cmd.c_str()), 0);
	}
	void image(const char *name, const std::string &data, const std::string &target = "")
	{
		memcpy(hdr.magic, "PIMG", 4);
		// A name as long as the field is copied without a terminator, so the field is then full
		// and unterminated.
		memcpy(hdr.name, name, std::min(strlen(name), sizeof(hdr.name)));
		memcpy(hdr.target, target.data(), std::min(target.size(), sizeof(hdr.target)));
		memcpy(hdr.compress, "none", 4);
		hdr.length = data.size();
		handle.stream = tmpfile();
		fwrite(data.data(), 1, data.size(), handle.stream);
		// The stream is rewound to 0, so a later ftell of 0 shows the callback never read the
		// payload.
		rewind(handle.stream);
		// The header's length and the handle's length both equal the payload size.
		handle.length = data.size();
	}
	void gray(const std::string &names)
	{
		gray_image_list.enable = 1;
		FILE *fp = tmpfile();
		fputs(names.c_str(), fp);
		rewind(fp);
		// The list is switched on before loading; the whole text's length is passed, so every line
		// is read.
		ASSERT_EQ(gray_list_load(fp, names.size(), "gray_image"), 0);
		fclose(fp);
	}
};

TEST_F(UpdatePolicy, AGrayListedImageIsSkippedUnread)
{
	gray("kernel\nboot\n");
	image("boot", payload);
	testsupport::StdoutCapture out;
	EXPECT_EQ(my_default_update_cb(&hdr, &handle, crv_ostrel_get_progress()), 0);
	EXPECT_EQ(out.finish(), "boot in Gray List, ignored!\n");
	// Still at offset 0: the skip happened before any byte of the payload was read.
	EXPECT_EQ(ftell(handle.stream), 0);
}

TEST_F(UpdatePolicy, ASixteenCharacterNameWithoutTerminatorIsMatchedWhole)
{
	gray("abcdefghijklmnop\n");
	image("abcdefghijklmnop", payload, "/dev/x"); // the name runs into the target
	testsupport::StdoutCapture out;
	EXPECT_EQ(my_default_update_cb(&hdr, &handle, crv_ostrel_get_progress()), 0);
	EXPECT_EQ(out.finish(), "abcdefghijklmnop in Gray List, ignored!\n");
}

TEST_F(UpdatePolicy, WithoutRoomAnywhereTheImageFailsForLackOfSpace)
{
	// The primary has exactly the reserve plus the 4096-byte payload and the secondary just the
	// reserve; the expected -5 shows neither counts as room.
	storage_buffer_cfg[PRIMARY_BUFFER].free_bytes = BUFFER_RESERVE + 4096;
	storage_buffer_cfg[SECONDARY_BUFFER].free_bytes = BUFFER_RESERVE;
	image("rootfs", payload);
	testsupport::StdoutCapture out;
	EXPECT_EQ(my_default_update_cb(&hdr, &handle, crv_ostrel_get_progress()), -5);
	// 4096 bytes are reported as 4.00K; the error line has no newline.
	EXPECT_EQ(out.finish(), "rootfs needs 4.00K\nError! Insufficient space.");
}

TEST_F(UpdatePolicy, AnImageTooBigForThePrimaryBufferIsStagedOnTheSecondary)
{
	const std::string primary = dir + "/primary", secondary = dir + "/usb", target = dir + "/target";
	crv_ostrel_set_tmp_folder(primary.c_str());
	ASSERT_LT(secondary.size(), sizeof(storage_buffer_cfg[SECONDARY_BUFFER].folder));
	memcpy(storage_buffer_cfg[SECONDARY_BUFFER].folder, secondary.c_str(), secondary.size() + 1);
	// The primary is 100 bytes over the reserve, short of the 4096 needed; the secondary has about
	// a megabyte over.
	storage_buffer_cfg[PRIMARY_BUFFER].free_bytes = BUFFER_RESERVE + 100;
	storage_buffer_cfg[SECONDARY_BUFFER].free_bytes = BUFFER_RESERVE + 1000000;
	FILE *t = fopen(target.c_str(), "w");
	fclose(t);
	image("rootfs", payload, target);

	testsupport::StdoutCapture out;
	int rc = my_default_update_cb(&hdr, &handle, crv_ostrel_get_progress());
	std::string text = out.finish();
	EXPECT_EQ(rc, 0) << text;
	EXPECT_NE(text.find("rootfs needs 4.00K\nTry to use Secondary Buffer(" + secondary + ")!\n"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("Swap back to primary buffer(" + primary + ").\n"), std::string::npos) << text;
	// Once the image is written, the temporary folder is the primary one again.
	EXPECT_STREQ(crv_ostrel_get_tmp_folder(), primary.c_str());
	FILE *r = fopen(target.c_str(), "rb");
	std::string got(payload.size(), '\0');
	EXPECT_EQ(fread(got.data(), 1, got.size(), r), payload.size());
	fclose(r);
	EXPECT_EQ(got, payload);
}

TEST_F(UpdatePolicy, ACopyAnInterruptedRunStagedForTheImageGivesItsRoomBack)
{
	const std::string primary = dir + "/primary", secondary = dir + "/usb", target = dir + "/target";
	// The stale copy is the image's name with ".div" in the secondary folder; its 65536 bytes are
	// reported as 64.00K.
	const std::string stale = secondary + "/rootfs.div";
	ASSERT_EQ(mkdir(secondary.c_str(), 0755), 0);
	FILE *fp = fopen(stale.c_str(), "w");
	fputs(std::string(65536, 's').c_str(), fp);
	fclose(fp);
	fclose(fopen(target.c_str(), "w"));
	crv_ostrel_set_tmp_folder(primary.c_str());
	memcpy(storage_buffer_cfg[SECONDARY_BUFFER].folder, secondary.c_str(), secondary.size() + 1);
	// Room for the payload only once the stale copy is gone.
	storage_buffer_cfg[PRIMARY_BUFFER].free_bytes = BUFFER_RESERVE + 100;
	// Both buffers are 100 bytes over the reserve, too little for 4096 until the stale copy's
	// bytes count as free again.
	storage_buffer_cfg[SECONDARY_BUFFER].free_bytes = BUFFER_RESERVE + 100;
	image("rootfs", payload, target);

	testsupport::StdoutCapture out;
	int rc = my_default_update_cb(&hdr, &handle, crv_ostrel_get_progress());
	std::string text = out.finish();
	EXPECT_EQ(rc, 0) << text;
	// rfind from position 0 returns 0 only when the output begins with this text, so the removal
	// comes first.
	EXPECT_EQ(text.rfind("Remove stale " + stale + ": 64.00K\nrootfs needs 4.00K\nTry to use Secondary Buffer(", 0),
		  0u)
		<< text;
	// access fails because the stale copy was deleted.
	EXPECT_NE(access(stale.c_str(), F_OK), 0);
}

TEST_F(UpdatePolicy, FormatFilterLeavesGrayListedPartitionsUnformatted)
{
	gray("cache\n");
	image("cache", "");
	memcpy(hdr.param, "FORMAT-EXT4", 11);
	testsupport::StdoutCapture out;
	const int rc = my_format_filter_cb(&hdr, nullptr);
	EXPECT_EQ(out.finish(), "cache in Gray List, ignored!\n");
	EXPECT_EQ(rc, 0) << "a deliberate skip fails the image";
}

TEST_F(UpdatePolicy, TheGrayImageIsReadOnlyWhenTheListIsOn)
{
	image("gray_image", "boot\nrootfs\n");
	// The list is off from SetUp, so the callback returns 0 without touching the stream.
	EXPECT_EQ(my_gray_image_list_cb(&hdr, &handle, nullptr), 0);
	EXPECT_EQ(ftell(handle.stream), 0) << "read although the list is off";
	EXPECT_EQ(gray_image_list.count, 0);

	gray_image_list.enable = 3;
	EXPECT_EQ(my_gray_image_list_cb(&hdr, &handle, nullptr), 0);
	EXPECT_TRUE(gray_list_holds("rootfs"));
	// A null header or a null handle also returns 0.
	EXPECT_EQ(my_gray_image_list_cb(nullptr, &handle, nullptr), 0);
	EXPECT_EQ(my_gray_image_list_cb(&hdr, nullptr, nullptr), 0);
}

} // namespace

namespace {

TEST(TmpMountCallbacks, AnApdatThatNeverMountsGivesUpItsBufferAfterBoundedPausedRetries)
{
	// Both paths lie under a folder that does not exist, so no mount can succeed.
	tmp_mount_cfg_t cfg{"/nonexistent/crv-apdat", "/nonexistent/crv-data"};
	// A nonzero figure, to see giving up set it to zero.
	storage_buffer_cfg[PRIMARY_BUFFER].free_bytes = 123456789;
	testsupport::StdoutCapture out;
	// time() counts whole seconds, hence the minus one: N rounds have N - 1 pauses of
	// TMP_MOUNT_PAUSE_S between them.
	const time_t t0 = time(nullptr);
	EXPECT_EQ(my_tmp_mount_cb(&cfg), 0);
	// The rounds pause between them, and the end says so.
	EXPECT_GE(time(nullptr) - t0, time_t{(TMP_MOUNT_ROUNDS - 1) * TMP_MOUNT_PAUSE_S} - 1);
	std::string text = out.finish();
	EXPECT_TRUE(text.ends_with("Give up mounting /nonexistent/crv-apdat after 3 rounds\r\n")) << text;
	auto count = [&](const std::string &what) {
		int n = 0;
		// Each search restarts one character past the last hit, so every occurrence is counted.
		for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	};
	EXPECT_EQ(count("Mount failed\r\n"), TMP_MOUNT_ROUNDS) << text;
	EXPECT_EQ(count("Format and mount again\r\n"), TMP_MOUNT_ROUNDS) << text;
	// Giving up leaves the primary buffer with no free bytes.
	EXPECT_EQ(storage_buffer_cfg[PRIMARY_BUFFER].free_bytes, 0u);
	EXPECT_EQ(my_tmp_umount_cb(&cfg), 0);
}

} // namespace
