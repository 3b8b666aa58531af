// The hang watchdog. Every entry point records itself in a lock-free table of
// calls in flight (its thread's trace number and its start time) for as long
// as it runs. A watchdog thread, started by the first call, looks at the table
// a few times a second; when a call has been inside the library longer than
// the threshold (DRIXOV_WATCHDOG_MS, default 2000), it writes one report to
// standard error naming that call and every other call in flight:
//
//   drixov watchdog: DRIXVOutSetup has been inside the library for 2.00 s on thread 1
//   drixov watchdog:   also in flight: DRIXVOutStartOverlay on thread 2 for 1.98 s
//
// Each stuck call is reported once.
#pragma once

#include <cstdint>

namespace drixov::watchdog {

enum class Call : uint8_t { None, Init, Setup, SetAttribute, StartOverlay, OverlayDisplay, Close };

const char* name(Call c);

// The report threshold: DRIXOV_WATCHDOG_MS (an integer >= 1) or 2000. A bad
// value is named on standard error once and the default is used.
int64_t threshold_ms();

// Marks the calling thread as inside the library in call c for its lifetime.
class InFlight {
  public:
    explicit InFlight(Call c);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    struct Slot* slot_;
    uint64_t serial_ = 0;
};

} // namespace drixov::watchdog
