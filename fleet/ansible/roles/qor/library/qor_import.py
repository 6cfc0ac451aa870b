# The documentation of the role's qor_import task; the work is done by its action plugin
# (action_plugins/qor_import.py), which runs QorSerialCfg --import through the command module of
# the host's kind.
from __future__ import annotations

DOCUMENTATION = r"""
module: qor_import
short_description: Put a .reg file of the serial text overlay settings into a recorder's settings
description:
  - Runs C(QorSerialCfg --import) on the host, with C(--dry-run) when asked.
  - The task is changed unless the program says that nothing changes; with --diff the changes are
    shown as the program lists them, a line per table, port or value.
options:
  cfg:
    description: The program on the host.
    type: str
    required: true
  file:
    description: The .reg file on the host.
    type: str
    required: true
  force:
    description: Import even when the checks before save find something.
    type: bool
    default: false
  dry_run:
    description: Say what would change and write nothing.
    type: bool
    default: false
author: QorSerialCfg's developers
"""

EXAMPLES = r"""
- name: Import the reference settings
  qor_import:
    cfg: QorSerialCfg
    file: /var/tmp/qor-settings.reg
    dry_run: "{{ ansible_check_mode }}"
"""

RETURN = r"""
stdout_lines:
  description: What the program printed, a line per change.
  returned: always
  type: list
"""

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(argument_spec={})
    module.fail_json(msg="qor_import runs through its action plugin")


if __name__ == "__main__":
    main()
