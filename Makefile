.PHONY: deps build run test bench fuzz clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B build -G Ninja -DQPOS_TEST_BUILD=ON -DQPOS_WITH_SHELL=ON >/dev/null
	ninja -C build

run: deps
	bash scripts/run.sh

test:
	bash scripts/test.sh

bench: build
	bash scripts/bench.sh

# Each native fuzz target for FUZZ_SECONDS (300) in a build of its own.
fuzz: deps
	bash native/fuzz/run.sh

clean:
	rm -rf build build-asan build-fuzz dist node_modules/.vite
