from pq.address import address_from_pubkey

__all__ = ["address_from_pubkey"]
