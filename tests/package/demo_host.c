/* A C host built against an installed kova-api (pkg-config on Linux, the
   archive's import library on Windows): listens for a while and prints each
   published text and command, as a user's first host would. Runs in a
   folder holding cfg/kova_config.json.
     demo_host RESULTS SECONDS */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <time.h>
#endif

#include <kova/kova_api.h>

static volatile int results;
static KovaCliInt* engine;

static void OnResult(void) {
    printf("result: text=\"%s\" command=%s\n", getHyp_e(engine), getCmd_e(engine));
    fflush(stdout);
    ++results;
}

static void WaitATenth(void) {
#if defined(_WIN32)
    Sleep(100);
#else
    struct timespec tick = {0, 100 * 1000 * 1000};
    nanosleep(&tick, NULL);
#endif
}

int main(int argc, char** argv) {
    const int wanted = argc > 1 ? atoi(argv[1]) : 1;
    const int seconds = argc > 2 ? atoi(argv[2]) : 60;
    int waited = 0;
    SetEventCallback(OnResult);
    engine = KovaCliNew();
    if (start_e(engine) != 1) {
        fprintf(stderr, "demo_host: the engine did not start\n");
        return 1;
    }
    while (results < wanted && waited < seconds * 10) {
        WaitATenth();
        ++waited;
    }
    stop_e(engine);
    printf("%d results\n", results);
    fflush(stdout);
    /* C cannot delete the engine (that is a C++ host's "delete p"); the
       process ends with it stopped. */
    _Exit(results >= wanted ? 0 : 1);
}
