/*
 * Prepares signals and standard streams before handing over to run.
 */
#include "driver/run.h"
#include "platform/signals.h"
#include "platform/std_streams.h"

int main(int argc, char** argv) {
    arcut::prepare_signals();
    arcut::prepare_std_streams();
    return arcut::run(argc, argv);
}
