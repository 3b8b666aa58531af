# make run   build and start the program (a host window when a display is
#            reachable, else headless with the demo script)
# make test  build and run the whole test suite
# make bench build and run the benchmarks
# make hang-demo  the deadlock build of the library with its own program, headless
JOBS ?= $(shell nproc)

.PHONY: all run test bench hang-demo deps-run deps-test configure build build-asan build-tsan test-asan test-tsan clean

all: build

deps-run:
	@tools/install-deps.sh run

deps-test:
	@tools/install-deps.sh test

# Configures every time (a second or two when nothing changed), so packages
# installed since the last configure are found and a failed configure never
# wedges build/ (tools/configure.sh).
configure:
	@tools/configure.sh

build: deps-run
	@tools/configure.sh
	cmake --build build -j $(JOBS)

# Only the program's targets: running needs none of the tests' packages.
run: deps-run
	@tools/configure.sh
	cmake --build build -j $(JOBS) --target drixovtest
	@tools/run.sh

test: deps-test
	@tools/configure.sh
	cmake --build build -j $(JOBS)
	ctest --preset release -j $(JOBS)

bench: deps-test
	@tools/configure.sh
	cmake --build build -j $(JOBS)
	@tools/bench_report.sh build

hang-demo: deps-run
	@tools/configure.sh
	cmake --build build -j $(JOBS) --target drixovtest drixov_faulty_deadlock
	@tools/hang_demo.sh

build-asan: deps-test
	cmake --preset asan
	cmake --build build-asan -j $(JOBS)

build-tsan: deps-test
	cmake --preset tsan
	cmake --build build-tsan -j $(JOBS)

# The sanitizer presets leave out the tests labelled nosan (and so the long
# form); a preset's filter takes the place of a -LE given beside it.
test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS)

clean:
	rm -rf build build-debug build-asan build-tsan
