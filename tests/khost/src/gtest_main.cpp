// GoogleTest main of the kernel suites. A module's globals, the oracle's
// watches, register hooks and the page arena live as long as the process,
// so each selected test runs in a child process of its own, as CTest runs
// them: a suite run whole gives the verdict its tests give one by one.
// Listing, and a selection of one test, run in this process.
//
// Run whole, each test's name is printed before it starts, and a child's
// output is shown when its test fails. A test fails when its child
// fails it, crashes, ends before giving its verdict, or runs past the time
// limit: KHOST_TEST_TIMEOUT seconds (default 180), after which the child and
// everything in its process group are killed. GTEST_TOTAL_SHARDS and
// GTEST_SHARD_INDEX pick the tests as GoogleTest does, and
// --gtest_output=xml[:path] or json[:path] writes one report of every test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

bool glob(const char *p, const char *s)
{
	if (!*p)
		return !*s;
	if (*p == '*')
		return glob(p + 1, s) || (*s && glob(p, s + 1));
	return *s && (*p == '?' || *p == *s) && glob(p + 1, s + 1);
}

bool any_pattern(const std::string &patterns, const std::string &name)
{
	for (size_t b = 0;;) {
		size_t e = patterns.find(':', b);
		if (glob(patterns.substr(b, e == std::string::npos ? e : e - b).c_str(), name.c_str()))
			return true;
		if (e == std::string::npos)
			return false;
		b = e + 1;
	}
}

// GoogleTest's filter: ':'-separated patterns, negative ones after a '-'.
bool filter_selects(const std::string &filter, const std::string &name)
{
	size_t dash = filter.find('-');
	std::string pos = filter.substr(0, dash);
	if (!any_pattern(pos.empty() ? "*" : pos, name))
		return false;
	return dash == std::string::npos || !any_pattern(filter.substr(dash + 1), name);
}

// A whole number from the environment, or dflt when unset.
long env_number(const char *var, long dflt)
{
	const char *v = getenv(var);
	if (!v)
		return dflt;
	char *end;
	errno = 0;
	long n = strtol(v, &end, 10);
	if (!*v || *end || errno || n < 0) {
		fprintf(stderr, "%s=%s is not a whole number\n", var, v);
		exit(1);
	}
	return n;
}

// GoogleTest's sharding: the i-th test the filter selects belongs to shard
// i % GTEST_TOTAL_SHARDS.
bool in_this_shard(size_t i)
{
	static const long total = env_number("GTEST_TOTAL_SHARDS", -1);
	static const long index = env_number("GTEST_SHARD_INDEX", -1);
	if ((total < 0) != (index < 0) || (total >= 0 && index >= total)) {
		fprintf(stderr, "GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX: both or neither, the index below the total\n");
		exit(1);
	}
	return total <= 1 || (long)(i % total) == index;
}

struct Test {
	const testing::TestInfo *info;
	std::string name() const { return std::string(info->test_suite_name()) + "." + info->name(); }
};

std::vector<Test> selected_tests()
{
	const std::string filter = GTEST_FLAG_GET(filter);
	const bool disabled_too = GTEST_FLAG_GET(also_run_disabled_tests);
	const auto *u = testing::UnitTest::GetInstance();
	std::vector<Test> tests;
	size_t selected = 0;
	for (int i = 0; i < u->total_test_suite_count(); i++) {
		const auto *s = u->GetTestSuite(i);
		for (int j = 0; j < s->total_test_count(); j++) {
			const auto *t = s->GetTestInfo(j);
			std::string name = std::string(s->name()) + "." + t->name();
			bool disabled = filter_selects("DISABLED_*:*/DISABLED_*", s->name()) ||
					filter_selects("DISABLED_*:*/DISABLED_*", t->name());
			if ((!disabled || disabled_too) && filter_selects(filter, name) && in_this_shard(selected++))
				tests.push_back({t});
		}
	}
	return tests;
}

enum class Verdict { passed, failed, skipped };

struct Outcome {
	Verdict verdict = Verdict::failed;
	std::string why; // what the runner saw: time limit, signal, exit status
	std::string out; // the child's stdout and stderr
	long ms = 0;
};

// Reads the child's pipes until both end or the deadline passes; with
// ended, also stops when the child has ended but something it left keeps a
// pipe open.
void pump(pollfd (&p)[2], std::string (&buf)[2], Clock::time_point deadline, pid_t ended)
{
	while (p[0].fd >= 0 || p[1].fd >= 0) {
		long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		if (left <= 0)
			return;
		int n = poll(p, 2, (int)std::min(left, 1000L));
		if (n < 0 && errno != EINTR)
			return;
		siginfo_t si{};
		if (n == 0 && ended && !waitid(P_PID, ended, &si, WEXITED | WNOHANG | WNOWAIT) && si.si_pid)
			return;
		for (int i = 0; i < 2 && n > 0; i++) {
			if (p[i].fd < 0 || !p[i].revents)
				continue;
			char chunk[4096];
			ssize_t r = read(p[i].fd, chunk, sizeof(chunk));
			if (r > 0) {
				buf[i].append(chunk, r);
			} else if (r == 0 || errno != EINTR) {
				close(p[i].fd);
				p[i].fd = -1;
			}
		}
	}
}

Outcome run_child(const Test &t, int limit_s)
{
	Outcome o;
	int out[2], res[2] = {-1, -1};
	if (pipe2(out, O_CLOEXEC) || pipe2(res, O_CLOEXEC)) {
		o.why = std::string("pipe: ") + strerror(errno);
		if (res[0] < 0) {
			close(out[0]);
			close(out[1]);
		}
		return o;
	}
	fflush(stdout);
	fflush(stderr);
	const pid_t parent = getpid();
	const auto t0 = Clock::now();
	pid_t pid = fork();
	if (pid == 0) {
		// A group of its own, so that what the test starts ends with it,
		// and no test outlives the runner.
		setpgid(0, 0);
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != parent)
			_exit(1);
		dup2(out[1], STDOUT_FILENO);
		dup2(out[1], STDERR_FILENO);
		close(out[0]);
		close(out[1]);
		close(res[0]);
		unsetenv("GTEST_TOTAL_SHARDS");
		unsetenv("GTEST_SHARD_INDEX");
		GTEST_FLAG_SET(filter, t.name());
		GTEST_FLAG_SET(output, "");
		int rc = RUN_ALL_TESTS();
		const auto *u = testing::UnitTest::GetInstance();
		char v = rc ? 'F' : u->successful_test_count() == 1 ? 'P' : u->skipped_test_count() == 1 ? 'S' : 'F';
		if (write(res[1], &v, 1) != 1)
			rc = 1;
		exit(rc);
	}
	close(out[1]);
	close(res[1]);
	if (pid < 0) {
		o.why = std::string("fork: ") + strerror(errno);
		close(out[0]);
		close(res[0]);
		return o;
	}
	setpgid(pid, pid); // whichever of the two runs first

	pollfd p[2] = {{out[0], POLLIN, 0}, {res[0], POLLIN, 0}};
	std::string buf[2];
	const auto deadline = t0 + std::chrono::seconds(limit_s);
	pump(p, buf, deadline, pid);
	siginfo_t si{};
	while (!waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) && !si.si_pid && Clock::now() < deadline)
		usleep(10000);
	const bool timed_out = !si.si_pid;
	// Not reaped yet, the child still holds its group: what the test left
	// there ends with it (and the child itself, should the test have left).
	kill(-pid, SIGKILL);
	kill(pid, SIGKILL);
	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	pump(p, buf, Clock::now() + std::chrono::seconds(1), 0);
	for (auto &f : p)
		if (f.fd >= 0)
			close(f.fd);
	o.ms = ms_since(t0);
	o.out = std::move(buf[0]);

	if (timed_out)
		o.why = "timed out after " + std::to_string(limit_s) + " s";
	else if (WIFSIGNALED(status))
		o.why = std::string("killed by signal ") + strsignal(WTERMSIG(status));
	else if (WEXITSTATUS(status))
		o.why = "exit status " + std::to_string(WEXITSTATUS(status));
	else if (buf[1].empty())
		o.why = "ended before giving its verdict";
	else if (buf[1][0] == 'P')
		o.verdict = Verdict::passed;
	else if (buf[1][0] == 'S')
		o.verdict = Verdict::skipped;
	return o;
}

size_t count(const std::vector<Outcome> &outcomes, size_t b, size_t e, Verdict v)
{
	return std::count_if(outcomes.begin() + b, outcomes.begin() + e, [v](const Outcome &o) { return o.verdict == v; });
}

std::string xml_escaped(const std::string &s, bool attribute = true)
{
	std::string r;
	for (unsigned char c : s) {
		switch (c) {
		case '&': r += "&amp;"; break;
		case '<': r += "&lt;"; break;
		case '>': r += "&gt;"; break;
		case '"': r += "&quot;"; break;
		case '\n': r += attribute ? "&#x0A;" : "\n"; break;
		default:
			if (c >= 0x20 || c == '\t')
				r += (char)c; // XML 1.0 allows no other control character
		}
	}
	return r;
}

std::string json_escaped(const std::string &s)
{
	std::string r;
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			r += '\\';
			r += (char)c;
		} else if (c < 0x20) {
			char u[8];
			snprintf(u, sizeof(u), "\\u%04x", c);
			r += u;
		} else {
			r += (char)c;
		}
	}
	return r;
}

std::string seconds(long ms)
{
	char s[32];
	snprintf(s, sizeof(s), "%.3f", ms / 1000.0);
	return s;
}

// One report of every test, in the layout GoogleTest gives its own.
bool write_report(const std::vector<Test> &tests, const std::vector<Outcome> &outcomes, long total_ms,
		  const char *argv0)
{
	std::string flag = GTEST_FLAG_GET(output);
	if (flag.empty())
		return true;
	size_t colon = flag.find(':');
	std::string format = flag.substr(0, colon);
	std::string path = colon == std::string::npos ? "" : flag.substr(colon + 1);
	if (format != "xml" && format != "json") {
		fprintf(stderr, "unknown report format \"%s\": xml or json\n", format.c_str());
		return false;
	}
	const bool xml = format == "xml";
	if (path.empty())
		path = "test_detail." + format;
	else if (path.back() == '/')
		path += std::string(basename(argv0)) + "." + format;

	auto totals = [&](size_t b, size_t e, long ms) {
		std::string n = std::to_string(e - b), f = std::to_string(count(outcomes, b, e, Verdict::failed));
		if (xml)
			return "tests=\"" + n + "\" failures=\"" + f + "\" disabled=\"0\" skipped=\"" +
			       std::to_string(count(outcomes, b, e, Verdict::skipped)) + "\" errors=\"0\" time=\"" + seconds(ms) + "\"";
		return "\"tests\": " + n + ", \"failures\": " + f + ", \"disabled\": 0, \"errors\": 0, \"time\": \"" +
		       seconds(ms) + "s\"";
	};
	std::string r = xml ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + totals(0, tests.size(), total_ms) +
				      " name=\"AllTests\">\n"
			    : "{\n  " + totals(0, tests.size(), total_ms) + ", \"name\": \"AllTests\",\n  \"testsuites\": [";
	for (size_t b = 0, e; b < tests.size(); b = e) {
		const char *suite = tests[b].info->test_suite_name();
		long ms = 0;
		for (e = b; e < tests.size() && !strcmp(tests[e].info->test_suite_name(), suite); e++)
			ms += outcomes[e].ms;
		if (xml)
			r += "  <testsuite name=\"" + xml_escaped(suite) + "\" " + totals(b, e, ms) + ">\n";
		else
			r += std::string(b ? "," : "") + "\n    {\"name\": \"" + json_escaped(suite) + "\", " + totals(b, e, ms) +
			     ",\n     \"testsuite\": [";
		for (size_t i = b; i < e; i++) {
			const auto *t = tests[i].info;
			const Outcome &o = outcomes[i];
			const bool skipped = o.verdict == Verdict::skipped;
			if (xml) {
				r += "    <testcase name=\"" + xml_escaped(t->name()) + "\" file=\"" + xml_escaped(t->file()) +
				     "\" line=\"" + std::to_string(t->line()) + "\" status=\"run\" result=\"" +
				     (skipped ? "skipped" : "completed") + "\" time=\"" + seconds(o.ms) + "\" classname=\"" +
				     xml_escaped(suite) + "\"";
				if (o.verdict == Verdict::passed)
					r += " />\n";
				else
					r += std::string(">\n      <") + (skipped ? "skipped" : "failure") + " message=\"" +
					     xml_escaped(o.why) + "\" type=\"\">" + xml_escaped(o.out, false) + "</" +
					     (skipped ? "skipped" : "failure") + ">\n    </testcase>\n";
			} else {
				r += std::string(i > b ? "," : "") + "\n       {\"name\": \"" + json_escaped(t->name()) +
				     "\", \"file\": \"" + json_escaped(t->file()) + "\", \"line\": " + std::to_string(t->line()) +
				     ", \"status\": \"RUN\", \"result\": \"" + (skipped ? "SKIPPED" : "COMPLETED") +
				     "\", \"time\": \"" + seconds(o.ms) + "s\", \"classname\": \"" + json_escaped(suite) + "\"";
				if (o.verdict == Verdict::failed)
					r += ", \"failures\": [{\"failure\": \"" + json_escaped(o.why + "\n" + o.out) + "\", \"type\": \"\"}]";
				r += "}";
			}
		}
		r += xml ? "  </testsuite>\n" : "\n     ]}";
	}
	r += xml ? "</testsuites>\n" : "\n  ]\n}\n";

	std::error_code ec;
	std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
	FILE *f = fopen(path.c_str(), "w");
	bool ok = f && fwrite(r.data(), 1, r.size(), f) == r.size();
	if (f && fclose(f))
		ok = false;
	if (!ok)
		fprintf(stderr, "cannot write the report %s: %s\n", path.c_str(), strerror(errno));
	return ok;
}

} // namespace

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	if (GTEST_FLAG_GET(list_tests))
		return RUN_ALL_TESTS();
	const long limit_s = env_number("KHOST_TEST_TIMEOUT", 180);
	if (limit_s < 1 || limit_s > 86400) {
		fprintf(stderr, "KHOST_TEST_TIMEOUT: seconds, from 1 to 86400\n");
		return 1;
	}
	std::vector<Test> tests = selected_tests();
	if (tests.size() <= 1)
		return RUN_ALL_TESTS();

	printf("[==========] Running %zu tests, each in a process of its own, for at most %ld s.\n", tests.size(),
	       limit_s);
	const auto t0 = Clock::now();
	std::vector<Outcome> outcomes(tests.size());
	bool stop = false;
	for (size_t i = 0; i < tests.size(); i++) {
		const std::string name = tests[i].name();
		Outcome &o = outcomes[i];
		if (stop) {
			o.verdict = Verdict::skipped;
			o.why = "not run after an earlier failure, --gtest_fail_fast";
		} else {
			printf("[ RUN      ] %s\n", name.c_str());
			fflush(stdout);
			o = run_child(tests[i], (int)limit_s);
			if (o.verdict == Verdict::failed)
				fputs(o.out.c_str(), stdout);
			stop = o.verdict == Verdict::failed && GTEST_FLAG_GET(fail_fast);
		}
		const char *tag = o.verdict == Verdict::passed ? "[       OK ]"
				  : o.verdict == Verdict::skipped ? "[  SKIPPED ]"
								  : "[  FAILED  ]";
		printf("%s %s (%s%s%ld ms)\n", tag, name.c_str(), o.why.c_str(), o.why.empty() ? "" : ", ", o.ms);
	}
	const long total_ms = ms_since(t0);

	printf("[==========] %zu tests ran. (%ld ms total)\n", tests.size(), total_ms);
	printf("[  PASSED  ] %zu tests.\n", count(outcomes, 0, tests.size(), Verdict::passed));
	for (Verdict v : {Verdict::skipped, Verdict::failed}) {
		const char *tag = v == Verdict::skipped ? "[  SKIPPED ]" : "[  FAILED  ]";
		if (size_t n = count(outcomes, 0, tests.size(), v))
			printf("%s %zu tests, listed below:\n", tag, n);
		for (size_t i = 0; i < tests.size(); i++)
			if (outcomes[i].verdict == v)
				printf("%s %s%s%s%s\n", tag, tests[i].name().c_str(), outcomes[i].why.empty() ? "" : " (",
				       outcomes[i].why.c_str(), outcomes[i].why.empty() ? "" : ")");
	}
	bool reported = write_report(tests, outcomes, total_ms, argv[0]);
	return count(outcomes, 0, tests.size(), Verdict::failed) || !reported ? 1 : 0;
}
