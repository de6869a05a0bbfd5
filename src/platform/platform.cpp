// Linux stand-ins for what the program takes from the desktop platform.
