// Apartment state shared by the sources of the com area.
#pragma once

namespace winsim::com {

// True when the calling thread may use COM (its own apartment or the
// process's multithreaded apartment).
bool InApartment();
// True when the calling thread is in a single-threaded apartment of its own.
bool InSingleThreadedApartment();

}  // namespace winsim::com
