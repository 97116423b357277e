// sidebyside RUNS 'COMMAND A' 'COMMAND B' ...
//
// Runs whole processes side by side: round after round, each command once,
// so that a machine whose load changes meanwhile weighs on every command
// alike; the order of the commands is reversed every other round, so that
// none always runs first (on cold caches, or just after another). A command
// is split at blanks and started directly (no shell). After one warm-up
// round (standard output of the commands discarded) it prints, per command,
// the median and lowest wall time, the median processor time (user +
// system, and each) and the highest peak resident memory; then every
// command's ratios against the LAST one (the reference), each the median of
// the rounds' own ratios with its quartiles: a ratio of medians would mix
// rounds taken at different loads.
// Exit status 1 when any run fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TRun {
    double wallMs;
    double userMs;
    double systemMs;
    long maxRssKb;
};

bool RunOnce(const std::vector<std::string>& words, TRun& run)
{
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // What the command prints is not the measurement's business.
        if (FILE* null = std::freopen("/dev/null", "w", stdout); !null)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        std::perror(argv[0]);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return false;
    const auto end = std::chrono::steady_clock::now();
    run.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    run.userMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    run.systemMs = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    run.maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The q-quantile by linear interpolation between the closest ranks.
double Quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

double Median(const std::vector<double>& v)
{
    return Quantile(v, 0.5);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sidebyside RUNS 'COMMAND A' ['COMMAND B' ...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    if (runs < 1) {
        std::fprintf(stderr, "sidebyside: RUNS must be a positive number\n");
        return 2;
    }
    std::vector<std::vector<std::string>> commands;
    for (int i = 2; i < argc; ++i) {
        std::istringstream words(argv[i]);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.empty()) {
            std::fprintf(stderr, "sidebyside: empty command\n");
            return 2;
        }
        commands.push_back(std::move(w));
    }

    std::vector<std::vector<TRun>> results(commands.size());
    for (int round = 0; round <= runs; ++round) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const std::size_t c = round % 2 ? commands.size() - 1 - k : k;
            TRun run{};
            if (!RunOnce(commands[c], run)) {
                std::fprintf(stderr, "sidebyside: '%s' failed\n", argv[2 + c]);
                return 1;
            }
            if (round > 0)  // round 0 warms the caches
                results[c].push_back(run);
        }
    }

    struct TSummary {
        double wall, wallMin, cpu, user, system;
        long rss;
    };
    std::vector<TSummary> summary;
    for (const std::vector<TRun>& r : results) {
        std::vector<double> wall, cpu, user, system;
        long rss = 0;
        for (const TRun& x : r) {
            wall.push_back(x.wallMs);
            cpu.push_back(x.userMs + x.systemMs);
            user.push_back(x.userMs);
            system.push_back(x.systemMs);
            rss = std::max(rss, x.maxRssKb);
        }
        summary.push_back({Median(wall), *std::min_element(wall.begin(), wall.end()), Median(cpu), Median(user),
                           Median(system), rss});
    }
    std::printf("%d rounds\n", runs);
    for (std::size_t c = 0; c < commands.size(); ++c)
        std::printf("  wall median %8.2f ms  min %8.2f ms  cpu median %8.2f ms (user %.2f, system %.2f)  "
                    "peak %7ld KB  %s\n",
                    summary[c].wall, summary[c].wallMin, summary[c].cpu, summary[c].user, summary[c].system,
                    summary[c].rss, argv[2 + c]);
    const TSummary& ref = summary.back();
    const std::vector<TRun>& refRuns = results.back();
    for (std::size_t c = 0; c + 1 < commands.size(); ++c) {
        std::vector<double> wall, cpu;
        for (std::size_t r = 0; r < results[c].size(); ++r) {
            const TRun& x = results[c][r];
            const TRun& y = refRuns[r];
            wall.push_back(x.wallMs / y.wallMs);
            cpu.push_back((x.userMs + x.systemMs) / std::max(y.userMs + y.systemMs, 0.001));
        }
        std::printf("  against the last, per round: wall %.2f (quartiles %.2f-%.2f), cpu %.2f (%.2f-%.2f), "
                    "peak memory %.2f  %s\n",
                    Median(wall), Quantile(wall, 0.25), Quantile(wall, 0.75), Median(cpu), Quantile(cpu, 0.25),
                    Quantile(cpu, 0.75), static_cast<double>(summary[c].rss) / static_cast<double>(ref.rss),
                    argv[2 + c]);
    }
    return 0;
}
