/*
 * Hands the process straight to the application's own entry and returns its exit status unchanged.
 */
#include "app/VexaSubtitleApp.h"

int main(int argc, char** argv)
{
    return vexa::VexaSubtitleApp::main(argc, argv);
}
