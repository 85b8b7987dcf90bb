/*
 * Defines the shared failure values that runChild hands back, one object for each way a run can
 * fail.
 */
#include "dialogs/subprocess.h"

namespace stridemark {

const Error errChildNotStarted = Error::make("The program could not be started.");
const Error errChildOutputTooLong = Error::make("The program wrote more than it may.");
const Error errChildLost = Error::make("Waiting for the program failed.");

}  // namespace stridemark
