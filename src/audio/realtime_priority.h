#pragma once

namespace lantern {

// Asks the system to schedule the calling thread in real time, ahead of ordinary work, so that a
// busy desktop does not make the stream drop out. Returns false where that is not allowed (no
// privilege, a container); the thread then runs at its ordinary priority and that is fine.
bool requestRealtimePriority();
// The same where nobody waits for the answer: a render worker as it starts (WorkerPool).
void requestRealtimePriorityForWorker();

}  // namespace lantern
