// Process entry: hands the command line to the player.
#include "player.h"

int main(int argc, char* argv[]) { return player::sonivo_main(argc, argv); }
