// The product: the program on the GTK back end.

#include <cstdio>
#include <cstdlib>

#include "app/main.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
    const int code = zandrel::run_program(shell::gtk::make_gtk_backend(argc, argv));
    // The tracker and the sign-in expiry run on threads of their own to the end of the process;
    // by now everything is saved, so the process ends without running static destructors
    // under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
