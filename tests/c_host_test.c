/* The public header compiles as C, and a C host links and calls it. */
#include <stdio.h>
#include <string.h>

#include "kova/kova_api.h"

/* Checks how the C interface behaves when it is handed a null engine. The getters are expected to
   return empty strings or KOVA_OUTCOME_NONE, start and stop 0, and setting a language -1.
   Mismatches add up in main, which turns them into an exit status of 0 or 1. */
static int calls;
static void OnEvent(void) { ++calls; }
static void OnOutcome(int outcome, const char* detail) { calls += outcome + (detail != NULL); }

int main(void) {
    int failures = 0;
    SetEventCallback(OnEvent);
    SetTimeOverCallback(0);
    SetSpeechStartEventCallback(OnEvent);
    SetSpeechEndEventCallback(0);
    SetOutcomeCallback(OnOutcome);
    SetOutcomeCallback(NULL);
    if (getOutcome_e(NULL) != KOVA_OUTCOME_NONE) ++failures;
    if (strcmp(getOutcomeDetail_e(NULL), "") != 0) ++failures;
    if (KOVA_OUTCOME_RECOGNISED == KOVA_OUTCOME_ENGINE_ERROR) ++failures;
    if (start_e(NULL) != 0) ++failures;
    if (stop_e(NULL) != 0) ++failures;
    if (setLang_e(NULL, "en") != -1) ++failures;
    if (strcmp(getHyp_e(NULL), "") != 0) ++failures;
    if (strcmp(getCmd_e(NULL), "") != 0) ++failures;
    if (strcmp(getLang_e(NULL), "") != 0) ++failures;
    {
        /* Taking the address proves the signature and the link without creating an engine. */
        KovaCliInt* (*create)(void) = KovaCliNew;
        if (create == NULL) ++failures;
    }
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
