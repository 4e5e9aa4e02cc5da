.PHONY: deps build run test bench clean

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

clean:
	rm -rf build build-asan dist node_modules/.vite
