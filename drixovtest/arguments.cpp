/* The program's command line: it takes no arguments. --help (or -h) says
 * what it is and which settings it reads; anything else gets one line on
 * standard error and is ignored. */
#include "drixovtest.h"

#include <pmsettings.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef DRIXOVTEST_README
#define DRIXOVTEST_README "README.md"
#endif

static void print_help(void) {
    printf("drixovtest: the DRIX Overlay hang testcase.\n"
           "Opens a frame window whose client is painted in the key colour, keeps the\n"
           "overlay of the drixov library over that client while the window is dragged\n"
           "and sized, and renders noise frames into the overlay from a second thread,\n"
           "so that the library is kept busy from two threads at once.\n"
           "\n"
           "It takes no arguments. It reads these environment variables (an empty value\n"
           "means unset; a bad value stops it with status 2 before it starts):\n"
           "%s"
           "\n"
           "README: %s\n",
           PmSettingsHelp(), DRIXOVTEST_README);
}

void check_arguments(int argc, char* argv[]) {
    int i;

    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_help();
            exit(0);
        }
    }
    if (argc > 1) {
        /* Shown escaped, as the stand-in shows what a user gave it. */
        ULONG length = PmEscapeText(argv[1], NULL, 0);
        char* shown = (char*)malloc(length + 1);
        if (shown) PmEscapeText(argv[1], shown, length + 1);
        fprintf(stderr,
                "drixovtest: takes no arguments (ignoring %s%s); --help lists its "
                "settings\n",
                shown ? shown : "an argument", argc > 2 ? " and the rest" : "");
        free(shown);
    }
}
