# Convenience entry points; each one installs what it needs first (scripts/bootstrap).
#   make test   build with AddressSanitizer + UndefinedBehaviorSanitizer and run every test
#   make run    build a release and run the main job in this terminal
#   make bench  build a release and run the benchmarks
#   make bench-e2e  build a release and time korvanex-pack against tar, gzip and zip
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release

.PHONY: test run bench bench-e2e bootstrap release clean

bootstrap:
	@scripts/bootstrap

test: bootstrap
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DKORVANEX_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

release: bootstrap
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The main job needs only the installer, the packaging tool and the demo package, so only
# they are built (the tests and benchmarks are left alone).
run: bootstrap
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target korvanex korvanex-pack demo_package
	scripts/run-main

bench: release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target korvanex_bench korvanex_install_bench
	$(RELEASE_DIR)/bin/korvanex_bench
	$(RELEASE_DIR)/bin/korvanex_install_bench

bench-e2e: release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target korvanex_e2e_bench
	$(RELEASE_DIR)/bin/korvanex_e2e_bench

clean:
	rm -rf build
