#!/usr/bin/python3
"""Saves the whole screen of $DISPLAY as a PNG: scripts/screenshot.py FILE.png"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'desktop', 'support'))
import program  # noqa: E402

print(program.screenshot(sys.argv[1] if len(sys.argv) > 1 else 'penvasto-screen.png'))
