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

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMLIX_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/tamlix_bench

clean:
	rm -rf build
