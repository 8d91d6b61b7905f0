"""Builds the extension module of vennick_dat with CMake, the project's one
description of the build (python/CMakeLists.txt), for the interpreter that
runs this file. Metadata lives in pyproject.toml (the licence, MIT, with
LICENSE shipped in the wheel); the version is the CMake project's."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Everything setuptools writes goes under one directory of the build tree,
# not into the sources.
BUILD_BASE = ROOT / "build" / "python-wheel"


def project_version() -> str:
    found = re.search(r"project\(vennick_dat VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        raise RuntimeError("no project version in CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        module = Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        # CMake takes CMAKE_CXX_COMPILER_LAUNCHER (e.g. ccache) from the environment.
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
             "-DCMAKE_BUILD_TYPE=Release",
             "-DVENNICK_DAT_PYTHON=ON",
             "-DVENNICK_DAT_BUILD_TESTS=OFF",
             "-DVENNICK_DAT_BUILD_TOOLS=OFF",
             "-DVENNICK_DAT_INSTALL=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}",
             f"-DVENNICK_DAT_PYTHON_PACKAGE_DIR={module.parent}"],
            check=True)
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "vennick_dat_python", "-j", str(os.cpu_count() or 1)],
            check=True)
        if not module.exists():
            raise RuntimeError(f"CMake did not produce {module}")


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
    ext_modules=[CMakeExtension("vennick_dat._core")],
    cmdclass={"build_ext": CMakeBuild},
)
