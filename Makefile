# make run   build and start the program (a host window when a display is
#            reachable, else headless with the demo script)
# make test  build and run the whole test suite
# make bench build and run the benchmarks
JOBS ?= $(shell nproc)

.PHONY: all run test bench deps-run deps-test build build-asan build-tsan test-asan test-tsan clean

all: build

deps-run:
	@tools/install-deps.sh run

deps-test:
	@tools/install-deps.sh test

build/CMakeCache.txt:
	cmake --preset release

build: deps-run build/CMakeCache.txt
	cmake --build build -j $(JOBS)

run: build
	@tools/run.sh

test: deps-test build/CMakeCache.txt
	cmake --build build -j $(JOBS)
	ctest --preset release -j $(JOBS)

bench: deps-test build/CMakeCache.txt
	cmake --build build -j $(JOBS) --target drixbench
	PM_DISPLAY=headless build/bin/drixbench
	bench/idle_cost.sh build
	bench/idle_threads.sh build
	python3 bench/drag_alignment.py build
	python3 bench/replay_pace.py build

build-asan: deps-test
	cmake --preset asan
	cmake --build build-asan -j $(JOBS)

build-tsan: deps-test
	cmake --preset tsan
	cmake --build build-tsan -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS) -LE nosan

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS) -LE nosan

clean:
	rm -rf build build-debug build-asan build-tsan
