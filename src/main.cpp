// The product: the program on the GTK back end.

#include "app/main.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
    return zandrel::run_program(shell::gtk::make_gtk_backend(argc, argv));
}
