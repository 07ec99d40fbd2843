// The `virelune` program. The layer's library (android/) holds everything
// else of this folder, so its main() is kept apart.
#include "app/command.h"

int main(int argc, char** argv) { return app::Command(argc, argv); }
