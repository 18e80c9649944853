/*
 * Exits 0 only if null arguments yield an empty string and zero.
 */
#include <stdio.h>
#include <string.h>

#include <kova/kova_api.h>

int main(void) {
    SetEventCallback(0);
    if (strcmp(getHyp_e(NULL), "") != 0 || start_e(NULL) != 0) return 1;
    printf("kova-api linked and answering\n");
    return 0;
}
