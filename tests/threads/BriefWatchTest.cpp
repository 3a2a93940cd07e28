// The brief watch spins only where a processor is to spare for the thread it
// waits for, judged on the processors this process may run on.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "threads/BriefWatch.h"

// A process held to one processor (a cpuset container, taskset) has none to spare, whatever the
// machine has: the watch must not spin there.
TEST(BriefWatchTest, AProcessHeldToOneProcessorHasNoneToSpare)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &all))
            first = cpu;
    ASSERT_GE(first, 0);
    // In a child of its own: the answer is kept once asked.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            ::_exit(2);
        ::_exit(brief_watch::ProcessorToSpare() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "spins on the only processor it may use";
}
