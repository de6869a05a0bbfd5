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

test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMLIX_TESTS=ON -DTAMLIX_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --test-load $(JOBS) --timeout 300 --repeat until-pass:2

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMLIX_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/tamlix_bench

clean:
	rm -rf build
