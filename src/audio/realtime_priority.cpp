#include "audio/realtime_priority.h"

#include <pthread.h>
#include <sched.h>

namespace lantern {

bool requestRealtimePriority() {
    // A modest real-time priority: above every ordinary thread, below the sound server's own.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void requestRealtimePriorityForWorker() {
    requestRealtimePriority();
}

}  // namespace lantern
