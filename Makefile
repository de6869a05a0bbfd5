# The two commands of the README. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: deps run test bench release clean

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

run: release
	build/release/tamlix

# Installs, configures, builds and runs every test; ends with each phase's
# time, the slowest tests and any test that needed its retry.
test:
	@scripts/test-all $(JOBS)

# The window's figures beside the floor (a bare WebKit window): start, memory
# and the processor time each screen costs while it idles.
FIGURE_RUNS ?= 3
FIGURE_SCREENS ?= first-start,overview,queue,her-page,browser,apps,routines,appstore,activity,usage,projects,settings,popup

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMLIX_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/tamlix_bench
	xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/window_figures.py build/bench/tamlix \
	  build/bench/bench/floor_window $(FIGURE_RUNS) $(FIGURE_SCREENS) 30

clean:
	rm -rf build
