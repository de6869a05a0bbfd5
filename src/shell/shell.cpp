// The program's start-up outside the window.
