"""Post-quantum signature keys and addresses for Solvane accounts.

Import the submodules directly: `pq.address` stays cheap to import on purpose.
"""
